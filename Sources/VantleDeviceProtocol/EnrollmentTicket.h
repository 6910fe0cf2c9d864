#pragma once

// The invitation to a group, written by the inviting device and posted to the relay under the
// one-time code's lookup key. The invitee fetches it with the code it was read, checks it and
// answers with a join request. It carries the code's lookup key, never the code.
//
// The six words of a join come from both devices' keys, the inviter's pairing nonce and the
// invitee's own nonce. The ticket carries only a commitment to the inviter's nonce (its SHA-256);
// the inviting device reveals the nonce after it admitted the invitee's signed join, which fixes
// the invitee's key and nonce. So a relay in the middle, which sees both keys, cannot pick a nonce
// that makes both screens show the same words: any nonce but the committed one is refused, and
// the committed one was chosen before either key was seen.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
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
    // Lowercase hex SHA-256 of the inviter's pairing nonce; empty in a ticket that carries none.
    std::string pairingNonceCommitment;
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
    // public key, the commitment to pairingNonce (the nonce itself stays with the inviter),
    // expiresAt = createdAt + ttl (fractions of a second allowed). Validates nothing.
    static EnrollmentTicket make(std::string_view pairingCode, Details details, const DeviceIdentity& creator, Bytes pairingNonce,
                                 BridgeDate createdAt, std::chrono::duration<double> ttl);

    // Throws DeviceProtocolError::invalid: "Unsupported enrollment ticket schema", "The enrollment
    // ticket id is invalid", "The enrollment ticket metadata is invalid", "The enrollment ticket
    // expiry is invalid", then olderInviteSentence for a ticket without a well-formed commitment
    // (one from a version that sent its nonce in the clear), in that order. Does not look at the
    // clock.
    void validate() const;
    // now at or after expiresAt.
    bool isExpired(BridgeDate now) const noexcept;
    // project, or else the group's display name in lowercase.
    std::string resolvedProject() const;
    // Not expired at now, and the code's lookup key equals id (byte-exact, constant-time).
    bool accepts(std::string_view code, BridgeDate now) const;
    // The lowercase hex SHA-256 of a pairing nonce.
    static std::string commitment(ByteView pairingNonce);
    // Whether the nonce is the one this ticket committed to (compared in constant time).
    bool isCommittedNonce(ByteView pairingNonce) const;
    // The six words for the creator's key, the invitee's key, the revealed pairing nonce and the
    // invitee's nonce. Refuses (DeviceProtocolError::invalid, wrongNonceSentence) a pairing nonce
    // this ticket did not commit to.
    std::vector<std::string> shortAuthenticationString(const DevicePublicKey& invitee, ByteView revealedPairingNonce,
                                                       ByteView inviteeNonce) const;

    static constexpr std::string_view olderInviteSentence =
        "This invite comes from an older version of Vantle. Update Vantle on the inviting computer and ask for a new code.";
    static constexpr std::string_view wrongNonceSentence =
        "The inviting computer's pairing nonce does not match its invite, so no six words can be trusted: someone may be in "
        "the middle of this join. Ask for a new code.";

    // The profile in its own form.
    struct ProfileCodec {
        static BridgeJSONValue write(const UseProfile& profile) { return profile.json(); }
        static std::optional<UseProfile> readOptional(const nlohmann::json& object, std::string_view key) {
            if (const nlohmann::json* member = BridgeJSON::optionalMember(object, key)) return UseProfile::decode(*member);
            return std::nullopt;
        }
    };
    // Tickets of older inviting devices named no creator.
    struct CreatorNameCodec {
        static BridgeJSONValue write(const std::string& name) { return BridgeJSONValue(name); }
        static std::string read(const nlohmann::json& object, std::string_view key) {
            return BridgeJSON::optionalString(object, key).value_or("Owner");
        }
    };

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(
            field("id", &EnrollmentTicket::id), field("groupId", &EnrollmentTicket::groupId),
            field("groupDisplayName", &EnrollmentTicket::groupDisplayName), field("project", &EnrollmentTicket::project),
            field("inviteeDisplayName", &EnrollmentTicket::inviteeDisplayName), field("inviteeRole", &EnrollmentTicket::inviteeRole),
            field("enrollmentPurpose", &EnrollmentTicket::enrollmentPurpose), field("profile", &EnrollmentTicket::profile, ProfileCodec{}),
            field("creatorDisplayName", &EnrollmentTicket::creatorDisplayName, CreatorNameCodec{}),
            field("creatorPublicKey", &EnrollmentTicket::creatorPublicKey),
            field("pairingNonceCommitment", &EnrollmentTicket::pairingNonceCommitment, DocumentFields::ReadsMissingAsEmpty<std::string>{}),
            field("createdAt", &EnrollmentTicket::createdAt, DocumentFields::WrittenFormDate{}),
            field("expiresAt", &EnrollmentTicket::expiresAt, DocumentFields::WrittenFormDate{}),
            field("schemaVersion", &EnrollmentTicket::schemaVersion));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Requires every member but "project", "enrollmentPurpose", "profile" (missing or null read as
    // absent), "creatorDisplayName" (missing or null reads as "Owner") and
    // "pairingNonceCommitment" (missing reads as empty, which validate() refuses). Throws
    // DocumentError; an unknown purpose is dataCorrupted.
    static EnrollmentTicket decode(const nlohmann::json& object) { return DocumentFields::decode<EnrollmentTicket>(object); }

    friend bool operator==(const EnrollmentTicket&, const EnrollmentTicket&) = default;
};

}  // namespace vantle
