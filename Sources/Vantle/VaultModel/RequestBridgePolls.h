#pragma once

// The intake subsystem's polls of the agent bridge and the bulk-handoff bridge. Each claims the
// next request, hands it to the model and reports or removes its own runtime issue area
// ("agent-bridge", "bulk-bridge"). The model runs them again when the person asks for a retry.

#include "VantleDocuments/BridgeJSON.h"

namespace vantle {

class VaultModel;

class RequestBridgePolls {
public:
    virtual ~RequestBridgePolls() = default;
    virtual void pollAgentRequests(VaultModel& model, BridgeDate now, bool presentPrompt) = 0;
    virtual void pollBulkHandoff(VaultModel& model, BridgeDate now, bool presentPrompt) = 0;
    // True when neither poll holds or finds anything: no request open or being claimed, none
    // waiting in either bridge. The default never is.
    virtual bool holdsNothing() const { return false; }
};

}  // namespace vantle
