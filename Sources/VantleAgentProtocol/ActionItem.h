#pragma once

#include "VantleAgentProtocol/ActionKind.h"
#include "VantleDocuments/BridgeJSON.h"

#include <optional>
#include <string>

namespace vantle {

// One entry of the app's list of things that wait for the person.
struct ActionItem {
    std::string id;  // the pending request's id; also the entry's identity in list views
    ActionKind kind;
    std::string title;
    std::string subtitle;
    std::string requester;
    std::string reason;
    BridgeDate createdAt;
    std::optional<BridgeDate> expiresAt;

    // Every field compared exactly; a missing expiry equals only a missing expiry.
    friend bool operator==(const ActionItem&, const ActionItem&) = default;
};

}  // namespace vantle
