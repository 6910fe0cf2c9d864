#pragma once

// Whether a recovery isolation lease is active on this computer, and how a run's lease is
// settled. Work that talks to peers or rewrites the stores a recovery rebuilds (the presence tick,
// the assist agent and its relay passes, the runtime loop's relay polls) asks the gate first and
// stands down while a lease exists.

#include "VantleRecoveryChannel/RecoveryFinalizationJournal.h"
#include "VantleRecoveryChannel/RecoveryIsolationLease.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vantle {

// True while an authenticated recovery isolation lease exists, in every process of the app. It
// fails closed: a lease file that cannot be read or authenticated (a lost key included) counts as
// active; only a certainly absent lease gives false. Never fails.
bool recoveryIsolationIsActive() noexcept;

// Whether the helper a lease names still runs: the pid is alive (not a zombie) and runs a file
// whose digest is the recorded one. A pid reused by another program counts as gone. A helper makes
// itself non-dumpable, and the kernel then hides which file it runs from every process of its user
// but root: such a hidden process is taken as still running, so that a lease is never settled
// under a live helper (it fails closed; the lease is settled once that process ends).
bool recoveryHelperProcessIsRunning(std::int64_t pid, const std::string& executableDigest) noexcept;

using RecoveryHelperRunningPredicate = std::function<bool(std::int64_t pid, const std::string& digest)>;

namespace RecoveryIsolationFinalizer {

// Decides from the lease and the restore journal how a run ended, records that ending in the lease
// and removes it; returns the lease as it was closed. `keychain`: the store view that settles the
// journal; when none is given, the one of this build's posture. `files`: where the journal's
// registry files are reached; when none is given, the current user's. Throws helperStillRunning while
// the recorded helper runs, invalidLease for a lease that is missing or whose phase, outcome and
// journal do not fit together, and the errors of the stores and the journal's settlement; in every
// such case the lease stays.
RecoveryIsolationLease resolveAndClose(const RecoveryIsolationLeaseStore& store, RecoveryFinalizationKeychainAccess* keychain,
                                       const RecoveryHelperRunningPredicate& isProcessRunning,
                                       const RecoveryFinalizationFileAccess* files = nullptr);

}  // namespace RecoveryIsolationFinalizer

}  // namespace vantle
