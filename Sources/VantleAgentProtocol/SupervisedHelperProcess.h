#pragma once

// Runs the app's executable as the command-line tool's child and waits for it. While it runs,
// SIGINT and SIGTERM sent to the tool do not end the tool: the first one is forwarded to the
// child as a termination request, and a child still running after the grace is killed.
//
// On Linux an ignored signal is discarded, so the run's SignalWatch blocks SIGINT and SIGTERM in
// the calling thread and a watcher thread reads them from it; their dispositions are set
// to a handler that does nothing (so a stray delivery to another thread cannot end the tool)
// and restored afterwards. Other threads of the process should keep both signals blocked while
// a run is in progress. The child starts with default dispositions and an empty mask.

#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Base/Error.h"

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace vantle {

struct HelperInterruption {
    int signal = 0;            // the first signal the tool received
    bool forceClosed = false;  // the child had to be killed
    int exitCode() const noexcept { return 128 + signal; }
    friend bool operator==(const HelperInterruption&, const HelperInterruption&) = default;
};

struct HelperOutcome {
    struct Finished {
        int status = 0;  // the child's exit status; 1 when it ended by a signal the tool did not receive
        friend bool operator==(const Finished&, const Finished&) = default;
    };
    std::variant<Finished, HelperInterruption> value;

    bool isFinished() const noexcept { return std::holds_alternative<Finished>(value); }
    const Finished* finished() const noexcept { return std::get_if<Finished>(&value); }
    const HelperInterruption* interrupted() const noexcept { return std::get_if<HelperInterruption>(&value); }
    friend bool operator==(const HelperOutcome&, const HelperOutcome&) = default;
};

enum class HelperSupervisionFailureCase { couldNotLaunch, afterLaunch };

// A failure to launch the child, or the error of the after-launch step. what() is the
// underlying error's text; underlying() rethrows it for callers that need its type.
class HelperSupervisionFailure : public CaseDetailError<HelperSupervisionFailureCase, std::exception_ptr> {
public:
    HelperSupervisionFailure(Case c, std::exception_ptr underlying, const std::string& description);
    std::exception_ptr underlying() const noexcept { return detail(); }
};

struct HelperPendingNotice {
    std::chrono::milliseconds delay{2000};
    std::function<void()> notify;  // called at most once, on the watcher thread
};

namespace SupervisedHelperProcess {

inline constexpr std::chrono::milliseconds defaultForceCloseGrace{2000};
inline constexpr std::chrono::milliseconds defaultPendingNoticeDelay{2000};

// Launches the child described by `child` (executable, arguments, environment and streams set
// by the caller), watches SIGINT and SIGTERM, calls `afterLaunch` on the calling thread (for
// example to feed the child's standard input through its pipe), waits for the child and
// answers how it ended. Throws HelperSupervisionFailure; after an after-launch failure the
// child has been asked to terminate and reaped. Signal dispositions and the mask are back to
// their previous state when it returns or throws.
HelperOutcome run(const ChildProcessOptions& child, std::chrono::milliseconds forceCloseGrace = defaultForceCloseGrace,
                  std::optional<HelperPendingNotice> pendingNotice = std::nullopt, std::function<void(ChildProcess&)> afterLaunch = {});

}  // namespace SupervisedHelperProcess

namespace HelperInterruptionReport {

std::string message(const HelperInterruption& interruption);
// The notice with its trailing newline.
extern const std::string pendingApprovalNotice;
// The notice of a wait on another start of the app (its first start's lock), not on an approval;
// with its trailing newline.
extern const std::string busyStartNotice;

}  // namespace HelperInterruptionReport

}  // namespace vantle
