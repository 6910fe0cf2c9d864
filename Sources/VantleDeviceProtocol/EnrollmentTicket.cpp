#include "VantleDeviceProtocol/EnrollmentTicket.h"

#include "VantleDocuments/AgentBridgeError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDeviceProtocol/DeviceDocumentJSON.h"
#include "VantleDeviceProtocol/OneTimeCode.h"
#include "VantleDeviceProtocol/ShortAuthenticationString.h"
#include "VantleDocuments/Base64.h"
#include "VantlePlatform/UnicodeProperties.h"

#include <algorithm>

namespace vantle {

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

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
    ticket.pairingNonce = std::move(pairingNonce);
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

std::vector<std::string> EnrollmentTicket::shortAuthenticationString(const DevicePublicKey& invitee) const {
    return ShortAuthenticationString::words(creatorPublicKey, invitee, pairingNonce, ShortAuthenticationString::pairingWordCount);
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
    object.set("pairingNonce", Base64::encode(pairingNonce));
    object.set("createdAt", createdAt);
    object.set("expiresAt", expiresAt);
    object.set("schemaVersion", schemaVersion);
    return object;
}

EnrollmentTicket EnrollmentTicket::decode(const nlohmann::json& object) {
    EnrollmentTicket ticket;
    ticket.id = AgentBridgeJSON::requiredString(object, "id");
    ticket.groupId = AgentBridgeJSON::requiredString(object, "groupId");
    ticket.groupDisplayName = AgentBridgeJSON::requiredString(object, "groupDisplayName");
    ticket.project = AgentBridgeJSON::optionalString(object, "project");
    ticket.inviteeDisplayName = AgentBridgeJSON::requiredString(object, "inviteeDisplayName");
    ticket.inviteeRole = AgentBridgeJSON::requiredString(object, "inviteeRole");
    ticket.enrollmentPurpose = optionalEnum<EnrollmentPurpose>(object, "enrollmentPurpose");
    if (const nlohmann::json* profile = AgentBridgeJSON::optionalMember(object, "profile")) {
        ticket.profile = UseProfile::decode(*profile);
    }
    ticket.creatorDisplayName = AgentBridgeJSON::optionalString(object, "creatorDisplayName").value_or("Owner");
    ticket.creatorPublicKey = DevicePublicKey::decode(AgentBridgeJSON::requiredMember(object, "creatorPublicKey"));
    ticket.pairingNonce = DeviceDocumentJSON::requiredBytes(object, "pairingNonce");
    ticket.createdAt = DeviceDocumentJSON::requiredDate(object, "createdAt");
    ticket.expiresAt = DeviceDocumentJSON::requiredDate(object, "expiresAt");
    ticket.schemaVersion = AgentBridgeJSON::requiredString(object, "schemaVersion");
    return ticket;
}

}  // namespace vantle
