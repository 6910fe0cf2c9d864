#pragma once

// Whether something accepts TCP connections on a port of this computer's IPv4 loopback address.

#include "VantlePlatform/Base/Bytes.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace vantle::LoopbackProbe {

// Connects to 127.0.0.1:<port> with send and receive time-outs of `timeout` and closes at once,
// sending and reading nothing. False on any failure. Never throws.
bool acceptsConnection(std::uint16_t port, std::chrono::milliseconds timeout) noexcept;

// Connects to 127.0.0.1:<port> with send and receive time-outs of `timeout`, sends nothing and
// receives once, at most `maximumBytes`: what the listener says first (an SSH banner, say).
// Nothing when the connection or the read fails or no byte arrives in time. Never throws.
std::optional<Bytes> firstBytes(std::uint16_t port, std::chrono::milliseconds timeout, std::size_t maximumBytes) noexcept;

}  // namespace vantle::LoopbackProbe
