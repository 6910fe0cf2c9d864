#include "Vantle/Recovery/Launch/RecoveryIsolationStartupReconciler.h"

#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Assist/AssistLaunchAgent.h"
#include "Vantle/Recovery/RecoveryIsolation.h"
#include "Vantle/Recovery/RecoveryIsolationAuthenticationKeyStore.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"

#include <chrono>
#include <iostream>

namespace vantle::RecoveryIsolationStartupReconciler {

bool processIsRunning(std::int64_t pid, const std::string& executableDigest) noexcept {
    return recoveryHelperProcessIsRunning(pid, executableDigest);
}

bool leaseEntryMayExist() noexcept {
    // Looked at with the protected group raised: without it the state root answers EACCES, which
    // would send every start of the app through a custody read of the lease key for a lease that
    // is not there.
    return ProtectedFolder::mayHold(std::filesystem::path(std::string(RecoveryControlDirectory::parentName)) /
                                    std::string(RecoveryControlDirectory::folderName) /
                                    std::string(RecoveryIsolationLeaseStore::documentName));
}

void reloadAssistIfGrantLive() noexcept {
    try {
        const auto now = Clock::system().now();
        for (const StoredAssistGrant& grant : AssistGrantStore().loadWithoutLock()) {
            if (grant.expiresAt > now) {
                (void)AssistLaunchAgent::ensureLoaded();
                return;
            }
        }
    } catch (...) {
        // No readable grants: the agent stays unloaded.
    }
}

void run() noexcept {
    try {
        if (!leaseEntryMayExist()) return;
        const std::optional<SecretBytes> key = RecoveryIsolationAuthenticationKeyStore::forCurrentPosture().load();
        if (!key) return;
        std::optional<RecoveryIsolationLeaseStore> store;
        std::optional<RecoveryIsolationLease> lease;
        try {
            store.emplace(*key);
            lease = store->read();
        } catch (...) {
            return;
        }
        if (!lease) return;
        // A lease awaiting its helper names no process yet: the app that began it starts and
        // claims its helper a moment later. A young one is left to that app rather than settled
        // under it by a second process of the app starting meanwhile.
        // decision REC-05
        if (lease->phase == RecoveryIsolationPhase::awaitingHelper) {
            const auto now = std::chrono::duration_cast<std::chrono::seconds>(Clock::system().now().time_since_epoch()).count();
            if (lease->createdAt <= now && now - lease->createdAt < awaitingHelperGraceSeconds) return;
        }
        if (lease->helperPID && lease->helperExecutableDigest && processIsRunning(*lease->helperPID, *lease->helperExecutableDigest))
            return;
        RecoveryIsolationLease closed;
        try {
            closed = RecoveryIsolationFinalizer::resolveAndClose(*store, nullptr, &processIsRunning);
        } catch (...) {
            std::cerr << failedClosedMessage << std::flush;
            return;
        }
        if (closed.priorAssistLoaded) reloadAssistIfGrantLive();
    } catch (...) {
        std::cerr << failedClosedMessage << std::flush;
    }
}

}  // namespace vantle::RecoveryIsolationStartupReconciler
