#pragma once

// The request-auth lane, one row of the lane table:
//   `Vantle --request-auth <name> --group <project> [--reason <text>] [--timeout <seconds>]`
// It asks a named member of a group to confirm, on their own device, that they are there: a
// signed AuthRequest goes through the relay to the member's first device ("auth-req"), and the
// lane polls every 2 s for that device's signed answer ("auth-resp") until one comes or the
// time-out passes. One receipt on stdout; statuses 0 approved, 2 declined, 3 timed out, 1 any
// failure (an error document before the wait, the "error" receipt during it), 64 usage.
//
// Only the device the request was posted to may answer it: an answer that verifies but was
// signed by any other key, another device of the group or the asker's own included, is an
// "error", since the receipt names the member asked as the one who approved.
//
// The relay work runs on one worker thread while the lane's thread waits for it; every relay
// call carries the relay time limit, so the wait always ends: after the post, within the
// time-out plus one sleep and one poll.

#include "VantleRelayProtocol/RelayMailbox.h"
#include "VantleAssistProtocol/AuthCeremony.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::RequestAuthLane {

inline constexpr std::string_view flag = "--request-auth";
inline constexpr std::string_view usage = "Usage: Vantle --request-auth <name> --group <project>";
inline constexpr std::string_view defaultReason = "Please confirm your device";
inline constexpr double defaultTimeoutSeconds = 120;
inline constexpr std::chrono::seconds pollInterval{2};

// The lane, given its arguments (the flag first).
int run(const std::vector<std::string>& arguments);

// The wait for one answer after the request is built: "approved", "declined", "timeout" or
// "error". `sleep` stands between polls; `targetKeyId` is the device the request goes to.
std::string exchange(const RelayMailbox& relay, const AuthRequest& request, const std::string& targetKeyId,
                     std::chrono::duration<double> timeout, const std::function<void(std::chrono::seconds)>& sleep);

}  // namespace vantle::RequestAuthLane
