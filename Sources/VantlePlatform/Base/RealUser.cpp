#include "VantlePlatform/Base/RealUser.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace vantle {

namespace {

// decision PLT-14. No process runs as uid (uid_t)-1: the kernel keeps it for "no change" in
// setresuid.
constexpr uid_t notKept = static_cast<uid_t>(-1);
std::atomic<uid_t> kept{notKept};

void forget() noexcept { kept.store(notKept, std::memory_order_relaxed); }

}  // namespace

uid_t realUserId() noexcept {
    const uid_t known = kept.load(std::memory_order_relaxed);
    if (known != notKept) return known;
    // Registered before the first id is kept, so that no fork can copy a kept id unforgotten.
    static const bool forgetsOnFork = ::pthread_atfork(nullptr, nullptr, forget) == 0;
    const uid_t user = ::getuid();
    if (!forgetsOnFork) return user;
    kept.store(user, std::memory_order_relaxed);
    return user;
}

}  // namespace vantle
