#pragma once

// The tool side of the resident read lane: one blocking exchange with time-outs. Before it
// sends anything it checks who serves the socket, the way the server checks its clients: a
// process that the kernel records as this user holding the protected group, whose running code
// is the app's own signed executable. A same-user program holding the socket while the app is
// down is refused, so it can neither learn the request nor hand out forged values.

#include "VantleAgentProtocol/ResidentReadPeer.h"
#include "VantleAgentProtocol/ResidentReadProtocol.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vantle::ResidentReadClient {

inline constexpr int timeoutSeconds = 20;
inline constexpr std::size_t maximumAnswerBytes = ResidentReadResult::maximumOutputBytes + 16;

inline constexpr std::string_view untrustedServerMessage = "The Vantle resident read socket is not served by Vantle";

struct Outcome {
    enum class Kind { served, failed, unavailable };
    Kind kind = Kind::unavailable;
    ResidentReadResult result;  // served
    std::string message;        // failed

    static Outcome served(ResidentReadResult result) { return {Kind::served, std::move(result), {}}; }
    static Outcome failed(std::string message) { return {Kind::failed, {}, std::move(message)}; }
    static Outcome unavailable() { return {}; }
};

// One exchange; the server must pass the installed app's check (CodeRequirementPeerAttestor::
// installedApp()). `unavailable` only when nobody listens (no socket, refused connection) or
// the path is too long; every other problem is `failed` with a sentence.
Outcome perform(const ResidentReadRequest& request, const std::filesystem::path& socketPath);
// As above, with the given check of the server.
Outcome perform(const ResidentReadRequest& request, const std::filesystem::path& socketPath,
                const ResidentReadPeerAttesting& serverAttestor);

}  // namespace vantle::ResidentReadClient
