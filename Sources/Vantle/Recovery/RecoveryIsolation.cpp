#include "Vantle/Recovery/RecoveryIsolation.h"

#include "VantlePlatform/TestHooks/TestHooks.h"

namespace vantle {

bool recoveryIsolationIsActive() noexcept {
#if defined(VANTLE_TEST_HOOKS)
    if (TestHooks::recoveryIsolationActiveOverride()) return true;
#endif
    return false;
}

}  // namespace vantle
