#include "Vantle/Intake/ActionItems.h"

#include "VantleRelayProtocol/PeerSecretEntryPolicy.h"

#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

#include <chrono>
#include <set>

namespace vantle::ActionItems {

ActionItem secretRequestItem(const AgentSecretRequest& request, const std::vector<std::string>& keys) {
    ActionItem item;
    item.id = request.id;
    item.kind = ActionKind::secretRequest;
    item.title =
        request.project + (request.kind == AgentRequestKind::secretReplacement ? " \u2014 Secret Replacement" : " \u2014 Secret Request");
    item.subtitle = request.project;
    if (!keys.empty()) {
        item.subtitle += " \u00B7 ";
        for (std::size_t i = 0; i < keys.size(); ++i) item.subtitle += (i ? ", " : "") + keys[i];
    }
    item.requester = request.requester;
    item.reason = request.reason;
    item.createdAt = request.createdAt;
    item.expiresAt = request.expiresAt;
    return item;
}

ActionItem bulkHandoffItem(const BulkHandoffSummary& bulk) {
    ActionItem item;
    item.id = bulk.requestId;
    item.kind = ActionKind::bulkSecretHandoff;
    const std::size_t rows = bulk.rowProjects.size();
    item.title = std::string("Bulk Secret Handoff") + (bulk.dryRun ? " (dry run)" : "") + " \u2014 " + std::to_string(rows) +
                 (rows == 1 ? " row" : " rows");
    std::set<std::string> distinct(bulk.rowProjects.begin(), bulk.rowProjects.end());
    std::vector<std::string> projects(distinct.begin(), distinct.end());
    for (std::size_t i = 0; i < projects.size() && i < 3; ++i) item.subtitle += (i ? ", " : "") + projects[i];
    if (projects.size() > 3) item.subtitle += " +" + std::to_string(projects.size() - 3) + " more";
    item.requester = bulk.requester;
    item.reason = bulk.reason;
    item.createdAt = bulk.createdAt;
    item.expiresAt = bulk.expiresAt;
    return item;
}

ActionItem peerSecretEntryItem(const PeerSecretEntryRequest& request) {
    ActionItem item;
    item.id = request.id;
    item.kind = ActionKind::peerSecretEntry;
    item.title = request.project + (request.expectedKeyId ? " \u2014 Secret Replacement" : " \u2014 Secret Request");
    item.subtitle = request.project + " \u00B7 " + peerDisplayKey(request);
    item.requester = request.requesterDisplayName;
    item.reason = request.reason;
    item.createdAt = request.createdAt;
    item.expiresAt = request.respondBy();
    return item;
}

ActionItem operatorCredentialItem(const AgentSecretRequest& request, const OperatorCredential& credential) {
    return ActionItem{request.id,
                      ActionKind::operatorCredential,
                      "Operator Credential \u2014 " + credential.name,
                      credential.displayLabel,
                      request.requester,
                      request.reason,
                      request.createdAt,
                      request.expiresAt};
}

ActionItem authRequestItem(const AuthRequest& r) {
    return ActionItem{r.id,
                      ActionKind::verificationRequested,
                      r.requesterDisplayName + " \u2014 confirm your device",
                      r.reason,
                      r.requesterDisplayName,
                      r.reason,
                      r.createdAt,
                      r.createdAt + std::chrono::seconds(86400)};
}

ActionItem accessRequestItem(const AccessRequest& r) {
    return ActionItem{r.id,
                      ActionKind::accessRequested,
                      r.requesterDisplayName + " \u2014 SSH access request",
                      r.reason,
                      r.requesterDisplayName,
                      r.reason,
                      r.createdAt,
                      r.createdAt + std::chrono::seconds(86400)};
}

ActionItem custodyPairingItem(const CustodyPairingCeremonyModelling& ceremony, BridgeDate now) {
    const std::string name = ceremony.groupDisplayName().value_or(ceremony.project());
    return ActionItem{"custody-pair-" + ceremony.project(),
                      ActionKind::custodyPairing,
                      name + " \u2014 Confirm devices",
                      "Device confirmation for project recovery",
                      "Vantle",
                      "Confirm each other\u2019s devices for " + name,
                      now,
                      now + std::chrono::seconds(3600)};
}

std::string peerDisplayKey(const PeerSecretEntryRequest& request) {
    std::string prefix;
    const auto scalars = Unicode::decodeUTF8(Unicode::uppercased(request.project));
    for (char32_t scalar : scalars.value_or(std::u32string()))
        prefix += Unicode::isLetterOrNumber(scalar) ? Unicode::encodeUTF8(std::u32string_view(&scalar, 1)) : std::string("_");
    prefix += "_";
    const std::string& key = request.fieldKey;
    if (key.size() > prefix.size() && key.starts_with(prefix)) return key.substr(prefix.size());
    return key;
}

bool acceptsPeerSecretValue(std::string_view value) { return PeerSecretEntryPolicy::acceptsValue(value); }

bool peerRequesterConfirmedInPerson(const SecretGroup& group, const PeerSecretEntryRequest& request) {
    if (group.id != request.groupId) return false;
    const std::string keyId = request.requesterKeyId();
    for (const Party& party : group.parties) {
        for (const DeviceKeyReference& device : party.devices) {
            if (device.id != keyId) continue;
            return device.custodyPairingVerified() && device.publicKey == request.requesterPublicKey;
        }
    }
    return false;
}

}  // namespace vantle::ActionItems
