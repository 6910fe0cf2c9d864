/*
 * Sets one handler for a fixed list of crash signals and puts the default action back, either to
 * end the process by a given signal or for SIGABRT alone.
 */
#include "VantlePlatform/FatalSignals.h"

#include <signal.h>

namespace vantle::FatalSignals {

namespace {

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

}  // namespace

void install(Handler handler) noexcept {
    for (int signalNumber : fatalSignals) {
        struct sigaction action {};
        action.sa_handler = handler;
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
    // A signal is blocked while its own handler runs, so without this raise would leave it pending
    // and return.
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signalNumber);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signalNumber);
}

void restoreAbortDefault() noexcept { ::signal(SIGABRT, SIG_DFL); }

}  // namespace vantle::FatalSignals
