#pragma once

// Proof that a typed Recovery Phrase opens a vault store and that its newest snapshot holds
// restorable records, without restoring anything: no file, no item, no registry is written.
// The app's restore dry run uses it.

#include "VantleRecoveryCore/PersonalRecoveryRestoreAssurance.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vantle::RecoveryRestoreAssessment {

// invalidAssuranceTimestamp for a time outside 0 ... 253402300799 (the store is not touched);
// otherwise the errors of the engine's authenticated opening, unchanged.
PersonalRecoveryRestoreAssurance assess(const std::filesystem::path& storePath, std::string_view phrase, std::int64_t assuredAt);

}  // namespace vantle::RecoveryRestoreAssessment
