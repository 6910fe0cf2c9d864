#include "Vantle/Intake/ActionItems.h"

#include "VantleRelayProtocol/PeerSecretEntryPolicy.h"

#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

#include <chrono>
#include <set>

namespace vantle::ActionItems {

namespace {

// An agent's request as its row: the agent that filed it, its reason, and when it was filed and
// when it expires, as the request says.
template <class Request>
ActionItem agentRequestItem(std::string id, ActionKind kind, std::string title, std::string subtitle, const Request& request) {
    return ActionItem{std::move(id),     kind,           std::move(title),  std::move(subtitle),
                      request.requester, request.reason, request.createdAt, request.expiresAt};
}

// A peer's request as its row, named after the peer and listed for a day from when it was made.
template <class Request>
ActionItem peerRequestItem(const Request& request, ActionKind kind, std::string_view titleSuffix) {
    return ActionItem{request.id,
                      kind,
                      request.requesterDisplayName + std::string(titleSuffix),
                      request.reason,
                      request.requesterDisplayName,
                      request.reason,
                      request.createdAt,
                      request.createdAt + std::chrono::seconds(86400)};
}

}  // namespace

ActionItem secretRequestItem(const AgentSecretRequest& request, const std::vector<std::string>& keys) {
    std::string subtitle = request.project;
    if (!keys.empty()) {
        subtitle += " \u00B7 ";
        for (std::size_t i = 0; i < keys.size(); ++i) subtitle += (i ? ", " : "") + keys[i];
    }
    return agentRequestItem(
        request.id, ActionKind::secretRequest,
        request.project + (request.kind == AgentRequestKind::secretReplacement ? " \u2014 Secret Replacement" : " \u2014 Secret Request"),
        std::move(subtitle), request);
}

ActionItem bulkHandoffItem(const BulkHandoffSummary& bulk) {
    const std::size_t rows = bulk.rowProjects.size();
    std::string title = std::string("Bulk Secret Handoff") + (bulk.dryRun ? " (dry run)" : "") + " \u2014 " + std::to_string(rows) +
                        (rows == 1 ? " row" : " rows");
    std::set<std::string> distinct(bulk.rowProjects.begin(), bulk.rowProjects.end());
    std::vector<std::string> projects(distinct.begin(), distinct.end());
    std::string subtitle;
    for (std::size_t i = 0; i < projects.size() && i < 3; ++i) subtitle += (i ? ", " : "") + projects[i];
    if (projects.size() > 3) subtitle += " +" + std::to_string(projects.size() - 3) + " more";
    return agentRequestItem(bulk.requestId, ActionKind::bulkSecretHandoff, std::move(title), std::move(subtitle), bulk);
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
    return agentRequestItem(request.id, ActionKind::operatorCredential, "Operator Credential \u2014 " + credential.name,
                            credential.displayLabel, request);
}

ActionItem authRequestItem(const AuthRequest& r) {
    return peerRequestItem(r, ActionKind::verificationRequested, " \u2014 confirm your device");
}

ActionItem accessRequestItem(const AccessRequest& r) {
    return peerRequestItem(r, ActionKind::accessRequested, " \u2014 SSH access request");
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
