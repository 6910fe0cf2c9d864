#pragma once

// The tool's promptless reads: with a terminal on standard output the app lane runs at once;
// otherwise the resident lane answers, and the app lane runs only when nobody serves the socket.

#include "VantleAgentProtocol/ResidentReadProtocol.h"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace vantle::ResidentReadRouter {

using ExecLane = std::function<std::int32_t()>;
using Emit = std::function<void(ByteView)>;

std::int32_t run(const ResidentReadRequest& request, bool standardOutputIsTerminal, const std::filesystem::path& socketPath,
                 const ExecLane& execLane, const Emit& emit);
// As above, with the socket of the current user's home (Locations::residentReadSocket).
std::int32_t run(const ResidentReadRequest& request, bool standardOutputIsTerminal, const ExecLane& execLane, const Emit& emit);

}  // namespace vantle::ResidentReadRouter
