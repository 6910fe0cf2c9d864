#pragma once

// The running GUI's resident-read service: while the app runs, `vantle operator read` and
// `vantle keys list` are answered over the app's socket, with no second app process and no broker
// start per read; when nothing serves the socket the tool runs the app lane instead.
//
// The app serves only when its own running code passes the check of the "main" component (the
// posture check, which runs once per process), and it admits only peers that the kernel records as
// this user holding the protected group (SO_PEERCRED) and whose running code passes the check of
// the "cli" component. Reads go through one custody cache (60 s, or until the custody generation
// changes) in front of the broker client. Requests are answered one at a time.

#include "VantleAgentProtocol/ResidentReadPeer.h"
#include "VantleAgentProtocol/ResidentReadProtocol.h"

#include <filesystem>

namespace vantle::ResidentReadService {

// Starts serving when the app is eligible and nothing serves yet; otherwise does nothing. A server
// that fails to start writes "Vantle resident read lane did not start: <reason>" to stderr and the
// app runs on without it; nothing retries. Never throws. The GUI calls it once it has launched;
// lanes never do.
void startIfEligible() noexcept;

// Stops serving (and removes the socket); harmless when nothing serves. The GUI calls it first
// when it quits.
void stop() noexcept;

// Whether the service serves now.
bool isServing() noexcept;

}  // namespace vantle::ResidentReadService
