#pragma once

// Noticing signals that must not end the process. On Linux an ignored signal is discarded, so
// a watch blocks its signals in the calling thread and reads them from a signalfd instead; their
// dispositions are set to a handler that does nothing (so a stray delivery to a thread that has
// not blocked them cannot end the process) and put back when the watch ends. Threads started
// after the watch inherit the blocked mask; other threads should keep the signals blocked while
// it lasts.
//
// A watch also carries one alarm on the boot-time clock (which keeps counting through suspend)
// and a wake that another thread can give, so one thread can wait for all three.
//
// Children must not inherit any of this: ChildProcess starts every child with the dispositions
// and mask of everySignal().

#include <chrono>
#include <csignal>
#include <initializer_list>
#include <memory>
#include <vector>

namespace vantle {

class SignalWatch {
public:
    // Starts watching the signals. Never fails: when the kernel refuses a descriptor, the watch
    // still blocks the signals and falls back to polling for what it cannot wait on.
    explicit SignalWatch(std::initializer_list<int> signals);
    // Drops the watched signals still pending (they were sent while the process ignored them),
    // then restores the dispositions and the calling thread's mask. Destroy it on the thread
    // that created it.
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    struct Events {
        std::vector<int> signals;  // watched signals read, in arrival order
        bool alarm = false;        // the alarm went off
        bool woken = false;        // wake() has been called
    };

    // Blocks until a watched signal, the alarm or the wake, and answers every one of them that
    // is there. Call it from one thread at a time.
    Events wait();
    // Reads the watched signals waiting now, without blocking.
    std::vector<int> pending();

    // Sets the alarm to go off once, `delay` from now, replacing an earlier setting.
    void setAlarm(std::chrono::milliseconds delay) noexcept;

    // Ends the current wait, and every later one at once. Any thread may call it.
    void wake() noexcept;

    // What a child starts with: every signal at its default disposition (the C library's own,
    // 32 and 33, included: sigfillset leaves them out, and posix_spawn would leave them ignored
    // across exec) and an empty mask.
    static sigset_t everySignal() noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vantle
