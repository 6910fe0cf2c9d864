#pragma once

// Three lanes that answer questions about personal recovery on this computer without the Recovery
// Phrase and without writing anything of the person's:
//   --recovery-status [--vault <absolute-path>] [--replication-receipt <absolute-path>]
//     the vault's facts, the built-in catalog's coverage and digest; 0 a vault, 2 none.
//   --recovery-restore-plan [--vault <absolute-path>] [--replication-receipt <absolute-path>]
//     every record the head manifest's value-free inventory lists and where it would land; 0 all
//     placed, 3 some this build cannot place, 2 no vault, 1 a manifest that does not verify.
//   --recovery-rehearse
//     a throwaway vault built, sealed, reopened and restored in a temporary folder; 0 matched.
// Each writes one JSON line on standard output (its receipt or its error document); 64 is a
// usage error. Nothing is read from standard input.

#include <string>
#include <string_view>
#include <vector>

namespace vantle {

namespace RecoveryStatusLane {
inline constexpr std::string_view flag = "--recovery-status";
int run(const std::vector<std::string>& arguments);
}  // namespace RecoveryStatusLane

namespace RecoveryRestorePlanLane {
inline constexpr std::string_view flag = "--recovery-restore-plan";
int run(const std::vector<std::string>& arguments);
}  // namespace RecoveryRestorePlanLane

namespace RecoveryRehearsalLane {
inline constexpr std::string_view flag = "--recovery-rehearse";
int run(const std::vector<std::string>& arguments);
}  // namespace RecoveryRehearsalLane

}  // namespace vantle
