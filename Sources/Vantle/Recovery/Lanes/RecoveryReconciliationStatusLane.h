#pragma once

// --recovery-reconciliation-status: whether recovery isolation is still in force once this run's
// start-up has reconciled what a crashed or killed recovery left. One document on standard output,
// {"isolationActive":<bool>,"schemaVersion":"vantle.recovery-reconciliation-status.v1"}; 0, or 64
// for any word after the flag (the isolation is then not read), 1 when the document cannot be
// encoded. It reads the isolation gate once and changes nothing: no lease is ended, renewed or
// reconciled here.

#include <string>
#include <string_view>
#include <vector>

namespace vantle::RecoveryReconciliationStatusLane {

inline constexpr std::string_view flag = "--recovery-reconciliation-status";

int run(const std::vector<std::string>& arguments);

}  // namespace vantle::RecoveryReconciliationStatusLane
