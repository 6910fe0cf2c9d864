#pragma once

// The destination of a restore: the one party that writes restored values anywhere. The engine
// holds a writer only for the length of one call, tells it the records and the fresh device
// identity first (preflight, writing nothing), and asks it to write only once the vault is safe.

#include "VantleRecoveryProtocol/RecoveryDeviceIdentity.h"
#include "VantleRecoveryProtocol/RecoveryVault.h"

#include <vector>

namespace vantle {

class PersonalRecoveryStateWriting {
public:
    virtual ~PersonalRecoveryStateWriting() = default;
    // The vault and head the records come from, told before the preflight. A writer that keeps
    // the newest head this computer restored takes it from here; the others ignore it.
    virtual void restoringFrom(const RecoveryKnownVaultHead& head) { (void)head; }
    // Checks, without writing, that the writer could store these; throws to stop the restore
    // before anything is written. Does nothing unless a writer has something to check.
    virtual void preflightRestoredState(const std::vector<RecoveryVaultRestoredRecord>& records,
                                        const RecoveryDeviceIdentity& freshDeviceIdentity) {
        (void)records;
        (void)freshDeviceIdentity;
    }
    // Writes the restored values and the new device identity; when it returns the restore is
    // done, and its error is the restore's.
    virtual void writeRestoredState(const std::vector<RecoveryVaultRestoredRecord>& records,
                                    const RecoveryDeviceIdentity& freshDeviceIdentity) = 0;
};

}  // namespace vantle
