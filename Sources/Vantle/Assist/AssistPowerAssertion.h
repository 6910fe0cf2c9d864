#pragma once

// Keeps this computer from idle sleep while an assist grant lives: one logind inhibitor lock
// ("idle", mode "block") held by its descriptor for as long as the daemon reports a live grant,
// and closed when none is left. The display may still blank. One per process.

#include "VantlePlatform/Files/FileDescriptor.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace vantle {

class AssistPowerAssertion {
public:
    // Takes the lock: its descriptor, or the call's negative errno.
    using Inhibit = std::function<std::variant<FileDescriptor, int>()>;

    static constexpr const char* why = "Vantle assist grant is active";

    // The daemon's one assertion, over logind. Never destroyed.
    static AssistPowerAssertion& shared();

    explicit AssistPowerAssertion(Inhibit inhibit);

    // Takes the lock when asked for and not held; closes it when held and no longer asked for.
    // A refused lock is tried again on the next call. The refusal writes one line to standard
    // error, "assist: could not keep this computer awake (logind inhibit <status>)", only when it
    // is news: the first refusal, one after the lock was held, or another status. A daemon without
    // logind would otherwise write the same line on every pass.
    void update(bool hasLiveGrant);
    bool held() const;

private:
    Inhibit inhibit_;
    mutable std::mutex lock_;
    FileDescriptor descriptor_;
    std::optional<int> reportedRefusal_;  // the status last written, until the lock is held
};

}  // namespace vantle
