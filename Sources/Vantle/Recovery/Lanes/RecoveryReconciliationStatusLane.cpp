/*
 * Prints one document saying whether recovery isolation is active. Extra words are refused before
 * the gate is read, and a throw while encoding or writing the document becomes exit code 1.
 */
#include "Vantle/Recovery/Lanes/RecoveryReconciliationStatusLane.h"

#include "Vantle/Recovery/RecoveryIsolation.h"
#include "Vantle/Recovery/Lanes/RecoveryVaultInspector.h"
#include "VantleDocuments/DocumentFields.h"

#include <string>
#include <tuple>

namespace vantle::RecoveryReconciliationStatusLane {

namespace {

struct Receipt {
    std::string schemaVersion = "vantle.recovery-reconciliation-status.v1";
    bool isolationActive = false;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("schemaVersion", &Receipt::schemaVersion), field("isolationActive", &Receipt::isolationActive));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

}  // namespace

int run(const std::vector<std::string>& arguments) {
    // The flag itself is arguments[0], so a size of 2, the flag and one extra word, already fails
    // with 64.
    if (arguments.size() > 1) return RecoveryLaneOutput::fail("Usage: Vantle --recovery-reconciliation-status", 64);
    Receipt receipt;
    // Read outside the try, so the encoding message covers only the receipt.
    receipt.isolationActive = recoveryIsolationIsActive();
    try {
        RecoveryLaneOutput::emit(receipt.toJSON());
    } catch (...) {
        return RecoveryLaneOutput::fail("Could not encode the recovery reconciliation status", 1);
    }
    return 0;
}

}  // namespace vantle::RecoveryReconciliationStatusLane
