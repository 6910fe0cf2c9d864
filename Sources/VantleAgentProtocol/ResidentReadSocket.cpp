/*
 * Builds Unix-domain addresses, sets time-outs and moves whole messages over a descriptor.
 * Messages carry no length here: readAll gathers until the end of the stream, so the sender must
 * close or shut down its writing side before the reader gets its result.
 */
#include "VantleAgentProtocol/ResidentReadSocket.h"

#include "VantlePlatform/NoSignalWrite.h"
#include "VantlePlatform/SecretBytes.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace vantle::ResidentReadSocket {

std::optional<sockaddr_un> address(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (text.size() > maximumPathBytes || text.empty()) return std::nullopt;
    // Zero-filled first, so the path copied in below stays NUL-terminated.
    sockaddr_un result {};
    result.sun_family = AF_UNIX;
    std::memcpy(result.sun_path, text.data(), text.size());
    return result;
}

// The limit holds for each blocking call, not for a whole transfer, and 0 means no time-out.
void setTimeouts(int descriptor, int seconds) noexcept {
    timeval limit {};
    limit.tv_sec = seconds;
    (void)::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    (void)::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

std::optional<Bytes> readAll(int descriptor, std::size_t limit) {
    std::array<std::uint8_t, 16384> scratch {};
    Bytes gathered;
    bool failed = false;
    for (;;) {
        const ssize_t count = ::read(descriptor, scratch.data(), scratch.size());
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        // Exactly `limit` bytes still pass; one more fails the whole read.
        if (gathered.size() + static_cast<std::size_t>(count) > limit) {
            failed = true;
            break;
        }
        // Growing a buffer copies it and frees the old block unwiped: reserve in steps and
        // wipe what is left behind.
        if (gathered.capacity() < gathered.size() + static_cast<std::size_t>(count)) {
            Bytes larger;
            // With a limit of 20000, a first read of 16384 bytes reserves 16384; 3000 more need
            // 19384, and doubling to 32768 is cut to 20000.
            larger.reserve(std::min(limit, std::max<std::size_t>(gathered.capacity() * 2, gathered.size() + static_cast<std::size_t>(count))));
            larger.assign(gathered.begin(), gathered.end());
            wipeBytes(gathered);
            gathered.swap(larger);
        }
        gathered.insert(gathered.end(), scratch.begin(), scratch.begin() + count);
    }
    wipeBytes(scratch.data(), scratch.size());
    if (failed) {
        wipeBytes(gathered);
        return std::nullopt;
    }
    return gathered;
}

bool writeAll(int descriptor, ByteView bytes) noexcept {
    if (bytes.empty()) return true;
    return writeAllNoSignal(descriptor, bytes) == 0;
}

}  // namespace vantle::ResidentReadSocket
