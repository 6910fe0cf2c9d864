#include "VantleAgentProtocol/SupervisedHelperProcess.h"

#include "VantlePlatform/Text/PlatformWords.h"

#include "VantlePlatform/Process/SignalWatch.h"
#include "VantlePlatform/Base/Error.h"

#include <csignal>
#include <mutex>
#include <thread>

namespace vantle {

namespace {

struct SupervisionState {
    std::mutex lock;
    std::optional<int> received;
    bool forceClosed = false;
};

// The signal steps, the grace timer and the pending-notice check, one after another on one
// thread. The watch's one alarm serves the notice first and, once a signal has come, the grace.
class Watcher {
public:
    Watcher(SignalWatch& signals, SupervisionState& state, ChildProcess& child, std::chrono::milliseconds grace,
            const std::optional<HelperPendingNotice>& notice)
        : signals_(signals), state_(state), child_(child), grace_(grace), notice_(notice) {
        if (notice_ && notice_->notify) {
            alarm_ = Alarm::notice;
            signals_.setAlarm(notice_->delay);
        }
        thread_ = std::thread([this] { loop(); });
    }

    // Stops the watch; signals already waiting are recorded first.
    void stop() {
        if (!thread_.joinable()) return;
        signals_.wake();
        thread_.join();
    }

    ~Watcher() { stop(); }

private:
    enum class Alarm { none, notice, forceClose };

    // True when this was the first signal, which sets the alarm to the grace.
    bool signalStep(int signalNumber) {
        {
            std::lock_guard guard(state_.lock);
            if (state_.received) return false;  // only the first signal counts
            state_.received = signalNumber;
        }
        if (child_.isRunning()) child_.terminate();
        alarm_ = Alarm::forceClose;
        signals_.setAlarm(grace_);
        return true;
    }

    void alarmStep() {
        const Alarm due = alarm_;
        alarm_ = Alarm::none;
        if (due == Alarm::notice) {
            bool signalled;
            {
                std::lock_guard guard(state_.lock);
                signalled = state_.received.has_value();
            }
            if (child_.isRunning() && !signalled) {
                try {
                    notice_->notify();
                } catch (...) {
                }
            }
        } else if (due == Alarm::forceClose && child_.isRunning()) {
            {
                std::lock_guard guard(state_.lock);
                state_.forceClosed = true;
            }
            child_.kill();
        }
    }

    void loop() {
        for (;;) {
            SignalWatch::Events events = signals_.wait();
            bool alarmReset = false;
            for (int signalNumber : events.signals) alarmReset = signalStep(signalNumber) || alarmReset;
            // An alarm that went off before the first signal reset it belongs to the old setting.
            if (events.alarm && !alarmReset) alarmStep();
            if (events.woken) {
                for (int signalNumber : signals_.pending()) signalStep(signalNumber);
                return;
            }
        }
    }

    SignalWatch& signals_;
    SupervisionState& state_;
    ChildProcess& child_;
    std::chrono::milliseconds grace_;
    const std::optional<HelperPendingNotice>& notice_;
    Alarm alarm_ = Alarm::none;  // what the watch's alarm is set for; only the watcher thread changes it after start
    std::thread thread_;
};

}  // namespace

HelperSupervisionFailure::HelperSupervisionFailure(Case c, std::exception_ptr underlying, const std::string& description)
    : CaseDetailError(c, description, std::move(underlying)) {}

namespace SupervisedHelperProcess {

HelperOutcome run(const ChildProcessOptions& childOptions, std::chrono::milliseconds forceCloseGrace,
                  std::optional<HelperPendingNotice> pendingNotice, std::function<void(ChildProcess&)> afterLaunch) {
    SupervisionState state;
    // SIGINT and SIGTERM blocked in this thread (and in the watcher thread, which inherits the
    // mask) and read from the watch; dispositions put back when the run ends.
    SignalWatch signals{SIGINT, SIGTERM};

    std::optional<ChildProcess> child;
    try {
        child.emplace(ChildProcess::spawn(childOptions));
    } catch (...) {
        auto error = std::current_exception();
        throw HelperSupervisionFailure(HelperSupervisionFailure::Case::couldNotLaunch, error,
                                       describe(error, "The Vantle helper process failed"));
    }

    Watcher watcher(signals, state, *child, forceCloseGrace, pendingNotice);

    if (afterLaunch) {
        try {
            afterLaunch(*child);
        } catch (...) {
            auto error = std::current_exception();
            // Asked politely, then killed after the grace: a child that ignores the request must
            // not hold the tool forever.
            try {
                child->waitOrForceEnd(std::chrono::milliseconds(0), forceCloseGrace);
            } catch (...) {
            }
            watcher.stop();
            throw HelperSupervisionFailure(HelperSupervisionFailure::Case::afterLaunch, error,
                                           describe(error, "The Vantle helper process failed"));
        }
    }

    ChildExitStatus status = child->wait();
    watcher.stop();

    std::lock_guard guard(state.lock);
    if (state.received) return HelperOutcome{HelperInterruption{*state.received, state.forceClosed}};
    return HelperOutcome{HelperOutcome::Finished{status.exited ? status.code : 1}};
}

}  // namespace SupervisedHelperProcess

namespace HelperInterruptionReport {

const std::string pendingApprovalNotice = "Vantle is waiting for you to approve this on " + std::string(PlatformWords::yourComputer) +
                                          ". That approval has no deadline \u2014 a `timeout` wrapper around this command "
                                          "will cut it short.\n";

const std::string busyStartNotice =
    "Vantle is waiting because another start of Vantle is busy; nothing is waiting for your approval yet, and this command goes on "
    "once that start is done.\n";

std::string message(const HelperInterruption& interruption) {
    std::string text;
    switch (interruption.signal) {
    case SIGINT: text = "Interrupted \u2014 closed the Vantle helper process. Nothing was written."; break;
    case SIGTERM:
        text =
            "Stopped by the caller, not by Vantle \u2014 closed the Vantle helper process. Nothing was written, and the surface it "
            "would have written to is fine. A command that changes something waits for you to approve it on " +
            std::string(PlatformWords::thisComputer) +
            ", and that approval has no deadline, so a `timeout` wrapper will always cut the wait short. Run it unwrapped.";
        break;
    default:
        text = "Signal " + std::to_string(interruption.signal) +
               " stopped this command \u2014 closed the Vantle helper process. Nothing was written.";
    }
    if (interruption.forceClosed) text += " The helper did not stop when asked, so it was force-closed.";
    return text;
}

}  // namespace HelperInterruptionReport

}  // namespace vantle
