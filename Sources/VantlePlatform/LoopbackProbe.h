#pragma once

// Whether something accepts TCP connections on a port of this computer's IPv4 loopback address.

#include <chrono>
#include <cstdint>

namespace vantle::LoopbackProbe {

// Connects to 127.0.0.1:<port> with send and receive time-outs of `timeout` and closes at once,
// sending and reading nothing. False on any failure. Never throws.
bool acceptsConnection(std::uint16_t port, std::chrono::milliseconds timeout) noexcept;

}  // namespace vantle::LoopbackProbe
