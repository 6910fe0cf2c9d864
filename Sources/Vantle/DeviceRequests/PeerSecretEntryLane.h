#pragma once

// The app's two lanes of peer secret entry.
//
// `--request-peer-secret --project <p> --field <f> --reason <r> --from-peer <party> [...]` asks a
// member of the project's group to type the value of one production field on their own computer.
// The request is recorded in the outbound store before it is posted, then the lane waits (900 s
// by default) running a collection pass every 2 s; a reply is opened, claimed and placed in
// production by the collector, so the lane never holds a value of its own. It prints one
// value-free receipt and exits 0 placed, 2 declined, 3 pending or expired, 1 placing, failed or
// any error, 64 usage.
//
// `--request-peer-secret-status [--project <p>]` lists every outbound request as receipts,
// newest first.
//
// The relay and production work runs on a worker thread that never needs the lane's thread; the
// lane thread only waits for it. Every relay call carries the relay's time limit and the
// production tool its own, so the wait ends by its deadline.

#include "VantleDocuments/AgentRequestOrigin.h"
#include "VantleRelayProtocol/PeerSecretEntryLaneFlags.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantle::PeerSecretEntryLane {

inline constexpr std::string_view requestFlag = PeerSecretEntryLaneFlags::request;
inline constexpr std::string_view statusFlag = PeerSecretEntryLaneFlags::status;
inline constexpr std::string_view usageMessage =
    "Usage: Vantle --request-peer-secret --project <p> --field <f> --reason <r> --from-peer <party>";
// Placing a value needs the operator identity that production records it under; without it the
// value the peer typed would be lost, so nothing is recorded or sent.
inline constexpr std::string_view missingOperatorMessage =
    "Set your operator identity (the operatorID setting in Vantle's settings) before asking a peer for a secret, because production "
    "records the placement under it.";
inline constexpr double defaultWaitSeconds = 900;

struct Arguments {
    std::optional<std::string> project;
    std::optional<std::string> field;
    std::optional<std::string> reason;
    std::optional<std::string> party;
    std::string requester = "Local AI agent";
    std::optional<std::string> expectedKeyId;  // lower-cased
    double wait = defaultWaitSeconds;
    AgentRequestOrigin origin;
};

// The options after the flag, read in pairs; a usage sentence when they are refused.
std::variant<Arguments, std::string> parseRequest(const std::vector<std::string>& afterFlag);
// The `--project` filter of the status form, or a usage sentence.
std::variant<std::optional<std::string>, std::string> parseStatus(const std::vector<std::string>& afterFlag);
// "--wait" and "--timeout": 900 for text that is not a number, 0 (no wait) for a negative one
// or NaN.
double waitSpan(std::string_view text);

// The lane handlers (the flag is the first argument).
int request(const std::vector<std::string>& arguments);
int status(const std::vector<std::string>& arguments);

}  // namespace vantle::PeerSecretEntryLane
