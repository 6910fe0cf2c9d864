#pragma once

// The socket chores that the resident read server and client share.

#include "VantlePlatform/Bytes.h"

#include <sys/un.h>

#include <cstddef>
#include <filesystem>
#include <optional>

namespace vantle::ResidentReadSocket {

// Both sides refuse longer paths, so that the address holds the whole path on every platform
// the lane speaks with.
inline constexpr std::size_t maximumPathBytes = 103;

// An AF_UNIX address for the path; nothing when the path is longer than 103 bytes.
std::optional<sockaddr_un> address(const std::filesystem::path& path);

// Receive and send time-outs in whole seconds; failures are ignored.
void setTimeouts(int descriptor, int seconds) noexcept;

// Reads until the peer ends the stream. Nothing on a read error, a time-out or more than
// `limit` bytes. The scratch buffer is wiped on every path, and so are the bytes gathered when
// the read fails.
std::optional<Bytes> readAll(int descriptor, std::size_t limit);

// Writes every byte (SIGPIPE never raised); false on any error but EINTR.
bool writeAll(int descriptor, ByteView bytes) noexcept;

}  // namespace vantle::ResidentReadSocket
