#include "VantleRecoveryCore/RecoveryRestoreAssessment.h"

#include "VantleRecoveryCore/PersonalRecoveryEngine.h"

namespace vantle::RecoveryRestoreAssessment {

PersonalRecoveryRestoreAssurance assess(const std::filesystem::path& storePath, std::string_view phrase, std::int64_t assuredAt) {
    // The default engine; an assessment uses neither its random source nor its coordinator.
    const PersonalRecoveryEngine engine;
    return engine.assessRestore(storePath, phrase, assuredAt);
}

}  // namespace vantle::RecoveryRestoreAssessment
