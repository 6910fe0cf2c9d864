#pragma once

// `Vantle --request-access <name> --group <project> [--reason <text>] [--days <n>]
//  [--wait <seconds> | --timeout <seconds>] [--jump-user <user>]`: asks one member of a group for
// time-boxed assist access to their computer, without ever prompting. The lane finds the group by
// its project and the member by name, takes again this computer's request still open to that
// member's device (48 h after it was made) or signs and records a new one on a free rendezvous
// port, then hands it to the collection (AccessResponseCollection), which delivers it and waits a
// bounded time for the signed answer. It prints one JSON receipt and exits 0 granted, 2 declined,
// 3 still pending (the request stays recorded, and a later answer is collected by the running app
// or the next run), 1 failed, 64 a grammar error.
//
// Nothing is stored before every local check has passed: a refusal leaves the stores untouched.

#include "Vantle/DeviceRequests/AccessResponseCollection.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/Party.h"
#include "VantleDeviceProtocol/SecretGroup.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantle::RequestAccessLane {

inline constexpr std::string_view flag = "--request-access";
inline constexpr std::string_view usageMessage = "Usage: Vantle --request-access <name> --group <project>";
inline constexpr std::string_view groupRequiredMessage = "--group <project> is required";
inline constexpr std::string_view noAppVersionMessage = "This app has no canonical version for signed access observations.";
inline constexpr std::string_view defaultReason = "Help with the machine";
inline constexpr std::int64_t defaultDays = 7;
inline constexpr double defaultWaitSeconds = 120;

inline constexpr std::string_view grantedNote = "The signed grant was verified and recorded.";
inline constexpr std::string_view declinedNote = "The peer declined this request.";
inline constexpr std::string_view pendingNote =
    "The local wait ended, but the request remains actionable until respondBy. A later response will be collected by "
    "Vantle or the next request-access invocation.";
inline constexpr std::string_view reusedNote =
    "An existing request was reused; its original reason and requestedDays remain authoritative. ";
inline constexpr std::string_view errorNote =
    "The request remains recorded locally. Retry request-access to resume delivery or response collection.";

struct Options {
    std::string name;
    std::string project;
    std::string reason{defaultReason};
    std::int64_t days = defaultDays;
    double waitSeconds = defaultWaitSeconds;  // 0 or more (not-a-number and negatives give 0)
    std::optional<std::string> jumpUser;
};

// The grammar's refusal: its message, for the error document with status 64.
struct UsageError {
    std::string message;
};

// The arguments with the flag first.
std::variant<Options, UsageError> parse(const std::vector<std::string>& arguments);

// The member's device that receives requests: the newest device whose stored key yields its id,
// else the newest device at all (it may have no stored key); the earlier in the list on a tie.
// Nothing for a member without devices.
std::optional<DeviceKeyReference> preferredResponderDevice(const Party& party);

// Where the lane's run gets what it works on; installed() is this computer's.
struct Environment {
    std::function<std::vector<SecretGroup>()> groups;
    std::function<std::shared_ptr<const DeviceIdentity>()> identity;
    std::function<std::optional<std::string>()> sshPublicKey;
    // The outbound stores' plain folder in a test; nothing: the protected folder.
    std::optional<std::filesystem::path> storeDirectory;
    std::optional<std::string> appVersion;
    std::string relayBaseURL;
    std::function<std::unique_ptr<AssistConnectorClient>()> connector;
    AccessResponseCollection::ObservationProcessor processObservation;
    std::chrono::milliseconds pollInterval{2000};
};
Environment installed();

// What a run prints (one line, without its line feed) and its exit status. For a refusal the
// line is the message of the lane's error document.
struct Result {
    int exitCode = 0;
    bool isError = false;
    std::string line;
};

// The lane's steps after the grammar; never throws.
Result execute(const Options& options, const Environment& environment);

// The lane table's handler: grammar, then execute with installed(), then the output.
int run(const std::vector<std::string>& arguments);

}  // namespace vantle::RequestAccessLane
