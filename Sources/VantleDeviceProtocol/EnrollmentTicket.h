#pragma once

// The invitation to a group, written by the inviting device and posted to the relay under the
// one-time code's lookup key. The invitee fetches it with the code it was read, checks it,
// compares the six words in person and answers with a join request. It carries the code's lookup
// key, never the code.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/EnumNames.h"
#include "VantleDocuments/UseProfile.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantleDeviceProtocol/PartyRole.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// Whether the invitee joins as a new party or adds a device to its existing party. Raw values
// "join-project" and "reconnect-device".
enum class EnrollmentPurpose { joinProject, reconnectDevice };

constexpr auto enumNames(EnrollmentPurpose) {
    return std::to_array<EnumName<EnrollmentPurpose>>({
        {EnrollmentPurpose::joinProject, "join-project"},
        {EnrollmentPurpose::reconnectDevice, "reconnect-device"},
    });
}

struct EnrollmentTicket {
    static constexpr std::string_view schemaVersionLabel = "quillmark.enrollment-ticket.v1";  // `schemaVersion` (static)

    std::string id;  // OneTimeCode::lookupKey of the pairing code on the day of createdAt
    std::string groupId;
    std::string groupDisplayName;
    std::optional<std::string> project;
    std::string inviteeDisplayName;
    std::string inviteeRole;  // a PartyRole raw value
    std::optional<EnrollmentPurpose> enrollmentPurpose;
    std::optional<UseProfile> profile;
    std::string creatorDisplayName;
    DevicePublicKey creatorPublicKey{Bytes{}};
    Bytes pairingNonce;
    BridgeDate createdAt{};
    BridgeDate expiresAt{};
    std::string schemaVersion{schemaVersionLabel};

    struct Details {
        std::string groupId;
        std::string groupDisplayName;
        std::optional<std::string> project;
        std::string inviteeDisplayName;
        PartyRole inviteeRole = PartyRole::equal;
        std::optional<EnrollmentPurpose> enrollmentPurpose;
        std::optional<UseProfile> profile;
        std::string creatorDisplayName;
    };
    // The ticket for a code: id = lookupKey(pairingCode, createdAt) (the code is not kept), the creator's
    // public key, expiresAt = createdAt + ttl (fractions of a second allowed). Validates nothing.
    static EnrollmentTicket make(std::string_view pairingCode, Details details, const DeviceIdentity& creator,
                                 Bytes pairingNonce, BridgeDate createdAt, std::chrono::duration<double> ttl);

    // Throws AgentBridgeError::invalid: "Unsupported enrollment ticket schema", "The enrollment
    // ticket id is invalid", "The enrollment ticket metadata is invalid", "The enrollment ticket
    // expiry is invalid", in that order. Does not look at the clock.
    void validate() const;
    // now at or after expiresAt.
    bool isExpired(BridgeDate now) const noexcept;
    // project, or else the group's display name in lowercase.
    std::string resolvedProject() const;
    // Not expired at now, and the code's lookup key equals id (byte-exact, constant-time).
    bool accepts(std::string_view code, BridgeDate now) const;
    // The six words for the creator's key, the invitee's key and the pairing nonce.
    std::vector<std::string> shortAuthenticationString(const DevicePublicKey& invitee) const;

    BridgeJSONValue toJSON() const;
    // Requires every member but "project", "enrollmentPurpose", "profile" (missing or null read as
    // absent) and "creatorDisplayName" (missing or null reads as "Owner"). Throws
    // AgentBridgeDecodingError; an unknown purpose is dataCorrupted.
    static EnrollmentTicket decode(const nlohmann::json& object);

    friend bool operator==(const EnrollmentTicket&, const EnrollmentTicket&) = default;
};

}  // namespace vantle
