#include "VantlePlatform/Process/SignalWatch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <utility>

namespace vantle {

namespace {

// Stands in for "ignore" while a watch lasts: a watched signal that reaches a thread which has
// not blocked it does nothing, instead of ending the process.
void ignoreWatchedSignal(int) {}

constexpr int fallbackPollMilliseconds = 20;

}  // namespace

struct SignalWatch::State {
    sigset_t watched{};
    sigset_t previousMask{};
    std::vector<std::pair<int, struct sigaction>> previousActions;
    int signals = -1;  // signalfd
    int wakes = -1;    // eventfd
    int alarms = -1;   // timerfd on CLOCK_BOOTTIME
    std::atomic<bool> woken{false};

    // Only when the timerfd could not be made or set: the alarm's deadline on the monotonic clock.
    std::mutex fallbackLock;
    std::optional<std::chrono::steady_clock::time_point> fallbackAlarm;

    bool takeAlarm() {
        if (alarms >= 0) {
            std::uint64_t expirations = 0;
            ssize_t n;
            do {
                n = ::read(alarms, &expirations, sizeof expirations);
            } while (n < 0 && errno == EINTR);
            if (n == static_cast<ssize_t>(sizeof expirations) && expirations > 0) return true;
        }
        std::lock_guard guard(fallbackLock);
        if (!fallbackAlarm || std::chrono::steady_clock::now() < *fallbackAlarm) return false;
        fallbackAlarm.reset();
        return true;
    }

    // The poll time-out: none when every event has its descriptor, else a short slice.
    int pollTimeout() {
        int timeout = wakes < 0 ? fallbackPollMilliseconds : -1;
        std::lock_guard guard(fallbackLock);
        if (fallbackAlarm) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*fallbackAlarm - std::chrono::steady_clock::now()).count();
            const int until = static_cast<int>(std::clamp<long long>(left, 0, 60000));
            timeout = timeout < 0 ? until : std::min(timeout, until);
        }
        return timeout;
    }
};

SignalWatch::SignalWatch(std::initializer_list<int> signals) : state_(std::make_unique<State>()) {
    State& s = *state_;
    sigemptyset(&s.watched);
    for (int signalNumber : signals) sigaddset(&s.watched, signalNumber);
    pthread_sigmask(SIG_BLOCK, &s.watched, &s.previousMask);
    struct sigaction quiet {};
    quiet.sa_handler = ignoreWatchedSignal;
    sigemptyset(&quiet.sa_mask);
    quiet.sa_flags = SA_RESTART;
    for (int signalNumber : signals) {
        struct sigaction previous {};
        if (::sigaction(signalNumber, &quiet, &previous) == 0) s.previousActions.emplace_back(signalNumber, previous);
    }
    s.signals = ::signalfd(-1, &s.watched, SFD_CLOEXEC | SFD_NONBLOCK);
    s.wakes = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    s.alarms = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
}

SignalWatch::~SignalWatch() {
    State& s = *state_;
    for (int descriptor : {s.signals, s.wakes, s.alarms})
        if (descriptor >= 0) ::close(descriptor);
    // Signals that arrived after the last read were sent while the process ignored them: they
    // are dropped, not delivered under the restored dispositions.
    const struct timespec zero {};
    while (sigtimedwait(&s.watched, nullptr, &zero) > 0 || errno == EINTR) {
    }
    for (auto it = s.previousActions.rbegin(); it != s.previousActions.rend(); ++it) ::sigaction(it->first, &it->second, nullptr);
    pthread_sigmask(SIG_SETMASK, &s.previousMask, nullptr);
}

SignalWatch::Events SignalWatch::wait() {
    State& s = *state_;
    for (;;) {
        struct pollfd entries[3] = {{s.signals, POLLIN, 0}, {s.wakes, POLLIN, 0}, {s.alarms, POLLIN, 0}};
        const int timeout = s.woken.load() ? 0 : s.pollTimeout();
        if (::poll(entries, 3, timeout) < 0 && errno != EINTR) {
            // Not expected with valid descriptors; a pause keeps a lasting failure from spinning.
            (void)::poll(nullptr, 0, fallbackPollMilliseconds);
        }
        Events events;
        events.signals = pending();
        events.alarm = s.takeAlarm();
        events.woken = s.woken.load();
        if (!events.signals.empty() || events.alarm || events.woken) return events;
    }
}

std::vector<int> SignalWatch::pending() {
    std::vector<int> received;
    const int descriptor = state_->signals;
    if (descriptor < 0) return received;
    struct signalfd_siginfo info {};
    for (;;) {
        const ssize_t n = ::read(descriptor, &info, sizeof info);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof info)) return received;
        received.push_back(static_cast<int>(info.ssi_signo));
    }
}

void SignalWatch::setAlarm(std::chrono::milliseconds delay) noexcept {
    State& s = *state_;
    // A zero time disarms a timerfd: the shortest real delay stands in for "now".
    const auto nanoseconds = std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count());
    if (s.alarms >= 0) {
        struct itimerspec setting {};
        setting.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
        setting.it_value.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
        if (::timerfd_settime(s.alarms, 0, &setting, nullptr) == 0) {
            std::lock_guard guard(s.fallbackLock);
            s.fallbackAlarm.reset();
            return;
        }
    }
    std::lock_guard guard(s.fallbackLock);
    s.fallbackAlarm = std::chrono::steady_clock::now() + std::chrono::nanoseconds(nanoseconds);
}

void SignalWatch::wake() noexcept {
    State& s = *state_;
    s.woken.store(true);
    if (s.wakes >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(s.wakes, &one, sizeof one);
    }
}

sigset_t SignalWatch::everySignal() noexcept {
    sigset_t all;
    sigfillset(&all);
    // Set in the raw mask directly, as sigaddset refuses the C library's own signals.
    auto* words = reinterpret_cast<unsigned long*>(&all);
    constexpr int bitsPerWord = 8 * sizeof(unsigned long);
    for (int signalNumber = 32; signalNumber < SIGRTMIN; ++signalNumber)
        words[(signalNumber - 1) / bitsPerWord] |= 1UL << ((signalNumber - 1) % bitsPerWord);
    return all;
}

}  // namespace vantle
