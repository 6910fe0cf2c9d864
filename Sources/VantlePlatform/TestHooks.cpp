#include "VantlePlatform/TestHooks.h"

#if defined(VANTLE_TEST_HOOKS)

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace vantle::TestHooks {

void crashPoint(const char* name) noexcept {
    const char* wanted = std::getenv("VANTLE_TEST_CRASH_POINT");
    if (wanted == nullptr || std::strcmp(wanted, name) != 0) return;
    // SIGKILL cannot be caught: nothing after this point runs, as in a real crash.
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);
}

}  // namespace vantle::TestHooks

#endif
