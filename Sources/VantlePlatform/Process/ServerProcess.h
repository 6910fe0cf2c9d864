#pragma once

// What a long-running server of this system (the assist server) sets up about its own process
// and descriptors, beyond the protected group (ProtectedGroup::renounce).

namespace vantle::ServerProcess {

// The poll(2) event bits, for event loops outside the platform layer (libssh's takes them).
inline constexpr short readableEvent = 0x001;
inline constexpr short writableEvent = 0x004;

// Writes to a closed pipe or a vanished peer fail with EPIPE instead of ending the process.
// Children never inherit the ignored disposition: the spawn helper resets every signal.
void ignoreBrokenPipes() noexcept;
// Makes the descriptor's reads and writes return at once instead of waiting; false on failure.
bool setNonBlocking(int fd) noexcept;
// Asks the kernel for a pipe buffer of this many bytes (F_SETPIPE_SZ); false when refused.
bool setPipeCapacity(int fd, int bytes) noexcept;
// Waits until the descriptor is readable or has hung up; false when the wait failed.
bool waitReadable(int fd) noexcept;
// Ends the process at once with this status, after flushing standard output: the threads still
// serving connections are not unwound.
[[noreturn]] void exitNow(int status) noexcept;

}  // namespace vantle::ServerProcess
