#include "Vantle/Recovery/Lanes/RecoveryReconciliationStatusLane.h"

#include "Vantle/Recovery/RecoveryIsolation.h"
#include "Vantle/Recovery/Lanes/RecoveryVaultInspector.h"

namespace vantle::RecoveryReconciliationStatusLane {

int run(const std::vector<std::string>& arguments) {
    if (arguments.size() > 1) return RecoveryLaneOutput::fail("Usage: Vantle --recovery-reconciliation-status", 64);
    const bool active = recoveryIsolationIsActive();
    try {
        BridgeJSONValue receipt = BridgeJSONValue::object();
        receipt.set("schemaVersion", "vantle.recovery-reconciliation-status.v1");
        receipt.set("isolationActive", active);
        RecoveryLaneOutput::emit(receipt);
    } catch (...) {
        return RecoveryLaneOutput::fail("Could not encode the recovery reconciliation status", 1);
    }
    return 0;
}

}  // namespace vantle::RecoveryReconciliationStatusLane
