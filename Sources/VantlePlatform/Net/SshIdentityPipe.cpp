/*
 * Feeds a pipe in two writes and holds the second back until the kernel reports the first fully
 * read. Between them it polls the pipe for a vanished reader, for leftover bytes and for the
 * deadline, in that order.
 */
#include "VantlePlatform/Net/SshIdentityPipe.h"

#include "VantlePlatform/Net/NoSignalWrite.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <string>
#include <thread>

namespace vantle::SshIdentityPipe {

namespace {

// Bytes still waiting in the pipe; -1 when the kernel does not say.
int unreadBytes(int descriptor) noexcept {
    int waiting = 0;
    return ::ioctl(descriptor, FIONREAD, &waiting) == 0 ? waiting : -1;
}

// Whether the reading end has been closed (ssh ended).
bool readerGone(int descriptor) noexcept {
    pollfd entry{descriptor, POLLOUT, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace

bool handOver(int pipeWriteEnd, std::string_view publicLine, ByteView privateKeyText, std::chrono::milliseconds limit) noexcept {
    // A line break inside publicLine would make two lines of it, so it is refused before anything
    // is written.
    if (pipeWriteEnd < 0 || publicLine.empty() || publicLine.find('\n') != std::string_view::npos) return false;
    try {
        const std::string line = std::string(publicLine) + "\n";
        if (writeAllNoSignal(pipeWriteEnd, ByteView(reinterpret_cast<const std::uint8_t*>(line.data()), line.size())) != 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Looked at before the byte count, because an empty pipe alone does not show that the
            // reader is still there.
            if (readerGone(pipeWriteEnd)) return false;
            const int waiting = unreadBytes(pipeWriteEnd);
            if (waiting < 0) return false;
            if (waiting == 0) break;
            // Checked after the count, so even a zero limit gets one look.
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return writeAllNoSignal(pipeWriteEnd, privateKeyText) == 0;
    } catch (...) {
        return false;
    }
}

}  // namespace vantle::SshIdentityPipe
