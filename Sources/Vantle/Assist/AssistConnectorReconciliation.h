#pragma once

// This computer's outbound grants against the keys the rendezvous connector lists: the live
// grants whose peer consented but cannot be reached ("unserved"), and the connector's keys sorted
// into those of live, expired and unknown grants. Pure: the callers read both lists themselves.

#include "Vantle/Assist/OutboundAssistStore.h"
#include "Vantle/Production/IntakeReceipt.h"
#include "VantleDocuments/DocumentFields.h"

#include <optional>
#include <string>
#include <vector>

namespace vantle::AssistConnectorReconciliation {

struct UnservedGrant {
    std::string grantId;
    std::string peer;
    std::string groupDisplayName;
    std::optional<std::string> project;
    BridgeDate expiresAt{};

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("grantId", &UnservedGrant::grantId), field("peer", &UnservedGrant::peer),
                               field("groupDisplayName", &UnservedGrant::groupDisplayName), field("project", &UnservedGrant::project),
                               field("expiresAt", &UnservedGrant::expiresAt));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    friend bool operator==(const UnservedGrant&, const UnservedGrant&) = default;
};

struct Result {
    std::vector<std::string> liveGrantIds;      // connector order, duplicates kept
    std::vector<UnservedGrant> unservedGrants;  // earliest expiry first, ties in input order
    std::vector<std::string> staleGrantIds;     // connector order
    std::vector<std::string> unknownGrantIds;   // connector order
    friend bool operator==(const Result&, const Result&) = default;
};

// A grant is live when now is strictly earlier than its expiresAt. Connector keys count by grant
// id alone.
Result reconcile(const std::vector<OutboundAssistGrant>& grants, const std::vector<AssistConnectorKey>& connectorKeys, BridgeDate now);

// Empty for no grant, else one paragraph for the operator.
std::string defectSummary(const std::vector<UnservedGrant>& unserved);

// The first 16 lowercase hex digits of SHA-256 over the sorted grant ids joined by line feeds: the
// same for the same set of ids in any order.
std::string fingerprint(const std::vector<UnservedGrant>& unserved);

}  // namespace vantle::AssistConnectorReconciliation
