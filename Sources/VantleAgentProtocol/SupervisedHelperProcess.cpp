#include "VantleAgentProtocol/SupervisedHelperProcess.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace vantle {

namespace {

std::string describe(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "The Vantle helper process failed";
}

std::int64_t nowMilliseconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Stands in for "ignore" while a run watches: a watched signal that reaches a thread which has
// not blocked it does nothing, instead of ending the tool.
void ignoreWatchedSignal(int) {}

struct SupervisionState {
    std::mutex lock;
    std::optional<int> received;
    bool forceClosed = false;
};

// The tool's signal watch for one run: SIGINT and SIGTERM blocked in this thread (and in the
// watcher thread, which inherits the mask), read from a signalfd, dispositions replaced and
// put back afterwards.
class SignalWatch {
public:
    SignalWatch() {
        sigemptyset(&watched_);
        sigaddset(&watched_, SIGINT);
        sigaddset(&watched_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &watched_, &previousMask_);
        struct sigaction quiet {};
        quiet.sa_handler = ignoreWatchedSignal;
        sigemptyset(&quiet.sa_mask);
        quiet.sa_flags = SA_RESTART;
        savedInterrupt_ = ::sigaction(SIGINT, &quiet, &previousInterrupt_) == 0;
        savedTerminate_ = ::sigaction(SIGTERM, &quiet, &previousTerminate_) == 0;
        descriptor_ = ::signalfd(-1, &watched_, SFD_CLOEXEC | SFD_NONBLOCK);
    }

    ~SignalWatch() {
        if (descriptor_ >= 0) ::close(descriptor_);
        // Signals that arrived after the last read were sent while the tool ignored them: they
        // are dropped, not delivered under the restored dispositions.
        const struct timespec zero {};
        while (sigtimedwait(&watched_, nullptr, &zero) > 0 || errno == EINTR) {
        }
        if (savedInterrupt_) ::sigaction(SIGINT, &previousInterrupt_, nullptr);
        if (savedTerminate_) ::sigaction(SIGTERM, &previousTerminate_, nullptr);
        pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    }

    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    int descriptor() const noexcept { return descriptor_; }

    // Every signal waiting on the descriptor, in arrival order.
    template <class Visit>
    void drain(Visit visit) {
        if (descriptor_ < 0) return;
        struct signalfd_siginfo info {};
        for (;;) {
            ssize_t n = ::read(descriptor_, &info, sizeof info);
            if (n < 0 && errno == EINTR) continue;
            if (n != static_cast<ssize_t>(sizeof info)) return;
            visit(static_cast<int>(info.ssi_signo));
        }
    }

private:
    sigset_t watched_;
    sigset_t previousMask_;
    struct sigaction previousInterrupt_ {};
    struct sigaction previousTerminate_ {};
    bool savedInterrupt_ = false;
    bool savedTerminate_ = false;
    int descriptor_ = -1;
};

// The signal steps, the grace timer and the pending-notice check, one after another on one
// thread.
class Watcher {
public:
    Watcher(SignalWatch& signals, SupervisionState& state, ChildProcess& child, std::chrono::milliseconds grace,
            const std::optional<HelperPendingNotice>& notice)
        : signals_(signals), state_(state), child_(child), grace_(grace), notice_(notice) {
        stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (notice_ && notice_->notify) noticeAt_ = nowMilliseconds() + notice_->delay.count();
        thread_ = std::thread([this] { loop(); });
    }

    // Stops the watch; signals already waiting are recorded first.
    void stop() {
        if (!thread_.joinable()) return;
        std::uint64_t one = 1;
        if (stop_ < 0 || ::write(stop_, &one, sizeof one) != sizeof one) stopping_ = true;
        thread_.join();
        if (stop_ >= 0) ::close(stop_);
        stop_ = -1;
    }

    ~Watcher() { stop(); }

private:
    void signalStep(int signalNumber) {
        {
            std::lock_guard guard(state_.lock);
            if (state_.received) return;  // only the first signal counts
            state_.received = signalNumber;
        }
        if (child_.isRunning()) child_.terminate();
        killAt_ = nowMilliseconds() + grace_.count();
    }

    void checkDeadlines() {
        const std::int64_t now = nowMilliseconds();
        if (noticeAt_ && now >= *noticeAt_) {
            noticeAt_.reset();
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
        }
        if (killAt_ && now >= *killAt_) {
            killAt_.reset();
            if (child_.isRunning()) {
                {
                    std::lock_guard guard(state_.lock);
                    state_.forceClosed = true;
                }
                child_.kill();
            }
        }
    }

    void loop() {
        for (;;) {
            int timeout = -1;
            const std::int64_t now = nowMilliseconds();
            for (const auto& deadline : {noticeAt_, killAt_})
                if (deadline) {
                    int until = static_cast<int>(std::max<std::int64_t>(0, *deadline - now));
                    timeout = timeout < 0 ? until : std::min(timeout, until);
                }
            if (stopping_ || stop_ < 0) timeout = std::min(timeout < 0 ? 20 : timeout, 20);
            struct pollfd entries[2] = {{signals_.descriptor(), POLLIN, 0}, {stop_, POLLIN, 0}};
            int ready = ::poll(entries, 2, timeout);
            if (ready < 0 && errno != EINTR) timeout = 20;
            signals_.drain([this](int signalNumber) { signalStep(signalNumber); });
            checkDeadlines();
            if ((ready > 0 && (entries[1].revents & POLLIN)) || stopping_) {
                signals_.drain([this](int signalNumber) { signalStep(signalNumber); });
                return;
            }
        }
    }

    SignalWatch& signals_;
    SupervisionState& state_;
    ChildProcess& child_;
    std::chrono::milliseconds grace_;
    const std::optional<HelperPendingNotice>& notice_;
    std::optional<std::int64_t> noticeAt_;
    std::optional<std::int64_t> killAt_;
    int stop_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace

HelperSupervisionFailure::HelperSupervisionFailure(Case c, std::exception_ptr underlying, const std::string& description)
    : Error(description), kind_(c), underlying_(std::move(underlying)) {}

namespace SupervisedHelperProcess {

HelperOutcome run(const ChildProcessOptions& childOptions, std::chrono::milliseconds forceCloseGrace,
                  std::optional<HelperPendingNotice> pendingNotice, std::function<void(ChildProcess&)> afterLaunch) {
    SupervisionState state;
    SignalWatch signals;

    std::optional<ChildProcess> child;
    try {
        child.emplace(ChildProcess::spawn(childOptions));
    } catch (...) {
        auto error = std::current_exception();
        throw HelperSupervisionFailure(HelperSupervisionFailure::Case::couldNotLaunch, error, describe(error));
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
            throw HelperSupervisionFailure(HelperSupervisionFailure::Case::afterLaunch, error, describe(error));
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

const std::string pendingApprovalNotice =
    "Vantle is waiting for you to approve this on your Mac. That approval has no deadline \u2014 a `timeout` wrapper around this command "
    "will cut it short.\n";

std::string message(const HelperInterruption& interruption) {
    std::string text;
    switch (interruption.signal) {
    case SIGINT: text = "Interrupted \u2014 closed the Vantle helper process. Nothing was written."; break;
    case SIGTERM:
        text = "Stopped by the caller, not by Vantle \u2014 closed the Vantle helper process. Nothing was written, and the surface it "
               "would have written to is fine. A command that changes something waits for you to approve it on this Mac, and that "
               "approval has no deadline, so a `timeout` wrapper will always cut the wait short. Run it unwrapped.";
        break;
    default:
        text = "Signal " + std::to_string(interruption.signal) + " stopped this command \u2014 closed the Vantle helper process. Nothing was written.";
    }
    if (interruption.forceClosed) text += " The helper did not stop when asked, so it was force-closed.";
    return text;
}

}  // namespace HelperInterruptionReport

}  // namespace vantle
