#include "VantleDeviceProtocol/EnrollmentTicket.h"

#include "VantleDocuments/AgentBridgeError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDeviceProtocol/DeviceDocumentJSON.h"
#include "VantleDeviceProtocol/OneTimeCode.h"
#include "VantleDeviceProtocol/ShortAuthenticationString.h"
#include "VantlePlatform/Base64.h"
#include "VantlePlatform/ConstantTime.h"
#include "VantlePlatform/Hex.h"
#include "VantlePlatform/Sha256.h"
#include "VantlePlatform/UnicodeProperties.h"

#include <algorithm>

namespace vantle {

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isLowercaseHexDigest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

EnrollmentTicket EnrollmentTicket::make(std::string_view pairingCode, Details details, const DeviceIdentity& creator,
                                        Bytes pairingNonce, BridgeDate createdAt, std::chrono::duration<double> ttl) {
    EnrollmentTicket ticket;
    ticket.id = OneTimeCode::lookupKey(pairingCode, createdAt);
    ticket.groupId = std::move(details.groupId);
    ticket.groupDisplayName = std::move(details.groupDisplayName);
    ticket.project = std::move(details.project);
    ticket.inviteeDisplayName = std::move(details.inviteeDisplayName);
    ticket.inviteeRole = std::string(rawValue(details.inviteeRole));
    ticket.enrollmentPurpose = details.enrollmentPurpose;
    ticket.profile = std::move(details.profile);
    ticket.creatorDisplayName = std::move(details.creatorDisplayName);
    ticket.creatorPublicKey = creator.publicKey();
    ticket.pairingNonceCommitment = commitment(pairingNonce);
    ticket.createdAt = createdAt;
    ticket.expiresAt = createdAt + std::chrono::duration_cast<BridgeDate::duration>(ttl);
    return ticket;
}

void EnrollmentTicket::validate() const {
    if (schemaVersion != schemaVersionLabel) refuseAsInvalid("Unsupported enrollment ticket schema");
    if (id.size() != 64 || !std::all_of(id.begin(), id.end(), isHexDigit)) refuseAsInvalid("The enrollment ticket id is invalid");
    if (!AgentGrammar::isIdentifier(groupId, 128) || (project && !AgentGrammar::isIdentifier(*project, 128)) ||
        !AgentGrammar::isDisplayText(groupDisplayName, 100) || !AgentGrammar::isDisplayText(inviteeDisplayName, 100) ||
        !fromRawValue<PartyRole>(inviteeRole)) {
        refuseAsInvalid("The enrollment ticket metadata is invalid");
    }
    if (!(expiresAt > createdAt)) refuseAsInvalid("The enrollment ticket expiry is invalid");
    if (!isLowercaseHexDigest(pairingNonceCommitment)) refuseAsInvalid(std::string(olderInviteSentence));
}

bool EnrollmentTicket::isExpired(BridgeDate now) const noexcept { return now >= expiresAt; }

std::string EnrollmentTicket::resolvedProject() const {
    if (project) return *project;
    return Unicode::lowercased(groupDisplayName);
}

bool EnrollmentTicket::accepts(std::string_view code, BridgeDate now) const {
    if (isExpired(now)) return false;
    return OneTimeCode::matches(OneTimeCode::lookupKey(code, createdAt), id);
}

std::string EnrollmentTicket::commitment(ByteView pairingNonce) {
    const Sha256Digest digest = Sha256::hash(pairingNonce);
    return Hex::encode(ByteView(digest.data(), digest.size()));
}

bool EnrollmentTicket::isCommittedNonce(ByteView pairingNonce) const {
    const std::string revealed = commitment(pairingNonce);
    return revealed.size() == pairingNonceCommitment.size() &&
           constantTimeEquals(ByteView(reinterpret_cast<const std::uint8_t*>(revealed.data()), revealed.size()),
                              ByteView(reinterpret_cast<const std::uint8_t*>(pairingNonceCommitment.data()), pairingNonceCommitment.size()));
}

std::vector<std::string> EnrollmentTicket::shortAuthenticationString(const DevicePublicKey& invitee, ByteView revealedPairingNonce,
                                                                     ByteView inviteeNonce) const {
    if (!isCommittedNonce(revealedPairingNonce)) refuseAsInvalid(std::string(wrongNonceSentence));
    return ShortAuthenticationString::joinWords(creatorPublicKey, invitee, revealedPairingNonce, inviteeNonce);
}

BridgeJSONValue EnrollmentTicket::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("id", id);
    object.set("groupId", groupId);
    object.set("groupDisplayName", groupDisplayName);
    object.set("project", project);
    object.set("inviteeDisplayName", inviteeDisplayName);
    object.set("inviteeRole", inviteeRole);
    if (enrollmentPurpose) object.set("enrollmentPurpose", rawValue(*enrollmentPurpose));
    if (profile) object.set("profile", profile->json());
    object.set("creatorDisplayName", creatorDisplayName);
    object.set("creatorPublicKey", creatorPublicKey.toJSON());
    object.set("pairingNonceCommitment", pairingNonceCommitment);
    object.set("createdAt", createdAt);
    object.set("expiresAt", expiresAt);
    object.set("schemaVersion", schemaVersion);
    return object;
}

EnrollmentTicket EnrollmentTicket::decode(const nlohmann::json& object) {
    EnrollmentTicket ticket;
    ticket.id = BridgeJSON::requiredString(object, "id");
    ticket.groupId = BridgeJSON::requiredString(object, "groupId");
    ticket.groupDisplayName = BridgeJSON::requiredString(object, "groupDisplayName");
    ticket.project = BridgeJSON::optionalString(object, "project");
    ticket.inviteeDisplayName = BridgeJSON::requiredString(object, "inviteeDisplayName");
    ticket.inviteeRole = BridgeJSON::requiredString(object, "inviteeRole");
    ticket.enrollmentPurpose = optionalEnum<EnrollmentPurpose>(object, "enrollmentPurpose");
    if (const nlohmann::json* profile = BridgeJSON::optionalMember(object, "profile")) {
        ticket.profile = UseProfile::decode(*profile);
    }
    ticket.creatorDisplayName = BridgeJSON::optionalString(object, "creatorDisplayName").value_or("Owner");
    ticket.creatorPublicKey = DevicePublicKey::decode(BridgeJSON::requiredMember(object, "creatorPublicKey"));
    ticket.pairingNonceCommitment = BridgeJSON::optionalString(object, "pairingNonceCommitment").value_or("");
    ticket.createdAt = DeviceDocumentJSON::requiredDate(object, "createdAt");
    ticket.expiresAt = DeviceDocumentJSON::requiredDate(object, "expiresAt");
    ticket.schemaVersion = BridgeJSON::requiredString(object, "schemaVersion");
    return ticket;
}

}  // namespace vantle
