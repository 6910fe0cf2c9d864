/*
 * Routes the fatal signals through one entry function, which drops the protected group and then
 * calls the handler that install() keeps in an atomic.
 */
#include "VantlePlatform/Process/FatalSignals.h"

#include "VantlePlatform/Net/ProtectedGroup.h"

#include <signal.h>

#include <atomic>

namespace vantle::FatalSignals {

namespace {

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

std::atomic<Handler> installedHandler{nullptr};

static_assert(std::atomic<Handler>::is_always_lock_free, "read from a signal handler");

// What the kernel calls: the thread puts the protected group down before the caller's handler
// runs, since a fault may strike inside the store's scope.
void fatalSignalEntry(int signalNumber) {
    ProtectedGroup::dropForThisThreadInSignalHandler();
    if (const Handler handler = installedHandler.load(std::memory_order_acquire)) handler(signalNumber);
}

}  // namespace

void install(Handler handler) noexcept {
    // Stored before the first sigaction, so a signal that strikes while the loop is still running
    // already finds its handler.
    installedHandler.store(handler, std::memory_order_release);
    for (int signalNumber : fatalSignals) {
        struct sigaction action {};
        action.sa_handler = fatalSignalEntry;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

void raiseWithDefaultAction(int signalNumber) noexcept {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signalNumber, &defaultAction, nullptr);
    // While the handler runs, its own signal is blocked, since install() sets no SA_NODEFER.
    // Without the unblocking, the raised signal would stay pending until the handler returned.
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signalNumber);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signalNumber);
}

void restoreAbortDefault() noexcept { ::signal(SIGABRT, SIG_DFL); }

}  // namespace vantle::FatalSignals
