#pragma once

// The signals that end a process for a fault of its own (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT, SIGTRAP), for a handler that leaves a last record before the process ends. Such a
// handler may call only async-signal-safe functions.

namespace vantle::FatalSignals {

using Handler = void (*)(int signalNumber);

// Installs the handler for every fatal signal: no flags, nothing else blocked while it runs.
// Before the handler runs, the failing thread puts the protected group down
// (ProtectedGroup::dropForThisThreadInSignalHandler), whatever scope the fault struck in.
void install(Handler handler) noexcept;

// From inside the handler: gives the signal back its default action, unblocks it and raises it
// again, so the process ends by the same signal as it would have without the handler.
// Async-signal-safe.
void raiseWithDefaultAction(int signalNumber) noexcept;

// Gives SIGABRT back its default action, for an abort that must not reach the handler.
void restoreAbortDefault() noexcept;

}  // namespace vantle::FatalSignals
