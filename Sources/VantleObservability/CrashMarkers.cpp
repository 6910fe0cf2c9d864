// Crash markers: the last line a dying process leaves in the journal, naming the last event it
// remembered. Everything the handlers touch is prepared in advance (the descriptor and the
// last-event buffer), so that they allocate nothing, take no lock, read no clock and call
// only async-signal-safe functions.

#include "VantleObservability/DiagnosticsState.h"
#include "VantlePlatform/Process/FatalSignals.h"
#include "VantlePlatform/Files/FileDescriptor.h"

#include <cerrno>
#include <cstdlib>
#include <exception>

namespace vantle::Diagnostics::detail {

std::atomic<int> handlerDescriptor{-1};

namespace {

// The last remembered event name, zero-terminated; byte 127 is never written, so a reader is
// always bounded. Changes are framed by a sequence counter (odd while a change is under way),
// so a handler on another thread can tell a name it read whole from one being replaced.
std::atomic<char> lastEventName[lastEventBufferSize];
std::atomic<std::uint32_t> lastEventSequence{0};

static_assert(std::atomic<char>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "the crash handlers read these from signal handlers");

// Reads the last event name into `out` (at most 127 bytes) and answers its length.
std::size_t copyLastEvent(char* out) noexcept {
    std::size_t length = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::uint32_t before = lastEventSequence.load(std::memory_order_acquire);
        length = 0;
        while (length < lastEventBufferSize - 1) {
            char byte = lastEventName[length].load(std::memory_order_relaxed);
            if (byte == 0) break;
            out[length++] = byte;
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1u) == 0 && lastEventSequence.load(std::memory_order_relaxed) == before) break;
        // A change was under way (on the journal's queue, perhaps the thread that is failing):
        // try again a few times, then write what was read.
    }
    return length;
}

void appendBytes(char* buffer, std::size_t& length, const char* bytes) noexcept {
    for (; *bytes != 0; ++bytes) buffer[length++] = *bytes;
}

}  // namespace

void rememberEvent(std::string_view name) noexcept {
    std::size_t length = name.size() < lastEventBufferSize - 1 ? name.size() : lastEventBufferSize - 1;
    lastEventSequence.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t index = 0; index < length; ++index) lastEventName[index].store(name[index], std::memory_order_relaxed);
    lastEventName[length].store(0, std::memory_order_relaxed);
    lastEventSequence.fetch_add(1, std::memory_order_release);
}

void clearLastEvent() noexcept {
    lastEventSequence.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (auto& byte : lastEventName) byte.store(0, std::memory_order_relaxed);
    lastEventSequence.fetch_add(1, std::memory_order_release);
}

}  // namespace vantle::Diagnostics::detail

namespace vantle::Diagnostics {

void writeFatalMarker(const char* tag) noexcept {
    // Only the descriptor the journal keeps open, never a name looked up now: the process may be
    // failing inside the store's scope, and a path the person's programs can rearrange must not
    // lead its last write anywhere else. The journal's queue keeps this number on the current
    // file when another process replaces it.
    const int descriptor = detail::handlerDescriptor.load(std::memory_order_acquire);
    if (descriptor < 0) return;
    // The whole marker in one write, so that it cannot be split by another process's line.
    char marker[16 + 32 + 16 + lastEventBufferSize + 8];
    std::size_t length = 0;
    detail::appendBytes(marker, length, "{\"e\":\"fatal.");
    for (std::size_t index = 0; tag[index] != 0 && index < 32; ++index) marker[length++] = tag[index];
    detail::appendBytes(marker, length, "\",\"last\":\"");
    length += detail::copyLastEvent(marker + length);
    detail::appendBytes(marker, length, "\"}\n");
    if (Descriptors::writeOnce(descriptor, marker, length) < 0) {
        // Nothing more can be done for a dying process.
    }
}

}  // namespace vantle::Diagnostics

extern "C" void vantleFatalSignalHandler(int signalNumber) {
    int savedErrno = errno;
    vantle::Diagnostics::writeFatalMarker("signal");
    // Back to the default action and raised again, so the process ends by the same signal, as
    // it would have without this handler.
    vantle::FatalSignals::raiseWithDefaultAction(signalNumber);
    errno = savedErrno;
}

extern "C" void vantleUncaughtExceptionHandler() {
    vantle::Diagnostics::writeFatalMarker("exception");
    // The abort that follows is the end of this same exit: it must not leave a second marker.
    vantle::FatalSignals::restoreAbortDefault();
    std::abort();
}

namespace vantle::Diagnostics::detail {

void installCrashHandlers() noexcept {
    std::set_terminate(vantleUncaughtExceptionHandler);
    FatalSignals::install(vantleFatalSignalHandler);
}

}  // namespace vantle::Diagnostics::detail
