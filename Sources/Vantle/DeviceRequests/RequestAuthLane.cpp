#include "Vantle/DeviceRequests/RequestAuthLane.h"

#include "Vantle/Lanes/LaneExit.h"
#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Lanes/OperatorTextCut.h"
#include "Vantle/Relay/RelayBaseURL.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Text/UnicodeProperties.h"
#include "VantlePlatform/Crypto/Uuid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <optional>
#include <thread>

namespace vantle::RequestAuthLane {

namespace {

constexpr std::size_t carriedCharacters = 500;
// The longest wait taken from the command line: far beyond any person's answer, and a deadline
// the clock can always hold.
constexpr double longestTimeoutSeconds = 366.0 * 86400;

// What the lane prints once the exchange ended, however it ended.
struct Receipt {
    std::string status;
    std::string group;
    std::string responder;
    std::string reason;
    std::string requestId;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("status", &Receipt::status), field("group", &Receipt::group), field("responder", &Receipt::responder),
                               field("reason", &Receipt::reason), field("requestId", &Receipt::requestId));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

int fail(std::string_view message, int status) {
    return OperatorLaneOutput::fail(OperatorTextCut::prefix(message, carriedCharacters), status);
}

double parsedTimeout(const std::string& text) {
    if (text.empty()) return defaultTimeoutSeconds;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return defaultTimeoutSeconds;
    return std::min(value, longestTimeoutSeconds);
}

struct Parsed {
    std::string name;
    std::string project;
    std::string reason{defaultReason};
    double timeout = defaultTimeoutSeconds;
};

int statusOf(const std::string& status) {
    if (status == "approved") return 0;
    if (status == "declined") return 2;
    if (status == "timeout") return 3;
    return 1;
}

int ask(const Parsed& parsed) {
    const std::vector<SecretGroup> groups = GroupRegistry().groups();
    const auto group = std::find_if(groups.begin(), groups.end(), [&](const SecretGroup& g) { return g.project == parsed.project; });
    if (group == groups.end()) return fail("No group for project '" + parsed.project + "'.", 1);
    const std::shared_ptr<const DeviceIdentity> identity = DeviceIdentityStore(Locations::mainBundlePath()).loadOrCreate();
    const std::string ownKeyId = identity->publicKey().keyID();
    auto holdsOwnKey = [&](const Party& party) {
        return std::any_of(party.devices.begin(), party.devices.end(), [&](const DeviceKeyReference& d) { return d.id == ownKeyId; });
    };
    const std::string wanted = Unicode::lowercased(parsed.name);
    const auto member = std::find_if(group->parties.begin(), group->parties.end(), [&](const Party& party) {
        return Unicode::lowercased(party.displayName).find(wanted) != std::string::npos && !holdsOwnKey(party);
    });
    if (member == group->parties.end() || member->devices.empty()) {
        return fail("No group member named '" + parsed.name + "' in " + group->displayName + ".", 1);
    }
    const std::string targetKeyId = member->devices.front().id;
    const auto own = std::find_if(group->parties.begin(), group->parties.end(), holdsOwnKey);
    const std::string requester = own == group->parties.end() ? std::string("Me") : own->displayName;
    const std::string requestId = Uuid::random();
    const AuthRequest request =
        AuthCeremony::buildRequest(group->id, *identity, requester, parsed.reason, requestId, std::nullopt, Clock::system().now());

    // The relay work on a worker thread; this thread waits for it to finish.
    std::string status = "error";
    std::thread worker([&] {
        try {
            const HTTPRelayMailbox relay(RelayBaseURL::current());
            status = exchange(relay, request, targetKeyId, std::chrono::duration<double>(parsed.timeout),
                              [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); });
        } catch (...) {
            status = "error";
        }
    });
    worker.join();

    const Receipt receipt{status, group->displayName, member->displayName, parsed.reason, requestId};
    try {
        (void)OperatorLaneOutput::emitLine(BridgeJSON::encodeString(receipt.toJSON()));
    } catch (...) {
        // Nothing is written when the receipt cannot be encoded; the status still tells.
    }
    return statusOf(status);
}

}  // namespace

std::string exchange(const RelayMailbox& relay, const AuthRequest& request, const std::string& targetKeyId,
                     std::chrono::duration<double> timeout, const std::function<void(std::chrono::seconds)>& sleep) {
    try {
        relay.postAuthRequest(request, DeviceKeyId(targetKeyId));
    } catch (...) {
        return "error";
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    const std::string myKeyId = request.requesterKeyId();
    for (;;) {
        if (!(std::chrono::steady_clock::now() < deadline)) return "timeout";
        std::vector<TaggedMessage<AuthResponse>> answers;
        try {
            answers = relay.fetch<AuthResponse>(RelayMessageKinds::authResponse, GroupId(request.groupId), DeviceKeyId(myKeyId));
        } catch (...) {
            return "error";
        }
        const auto answer =
            std::find_if(answers.begin(), answers.end(), [&](const auto& item) { return item.message.requestId == request.id; });
        if (answer == answers.end()) {
            sleep(pollInterval);
            continue;
        }
        relay.ack(answer->envelopeId);
        const AuthResponse& response = answer->message;
        if (!response.verify(request) || response.responderKeyId() != targetKeyId) return "error";
        return response.approved ? "approved" : "declined";
    }
}

int run(const std::vector<std::string>& arguments) {
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    if (rest.empty() || rest.front().rfind("--", 0) == 0) return fail(usage, LaneExit::usage);
    Parsed parsed;
    parsed.name = rest.front();
    std::optional<std::string> project;
    for (std::size_t index = 1; index < rest.size(); index += 2) {
        const std::string& option = rest[index];
        if (index + 1 >= rest.size()) return fail("Missing argument after " + option, LaneExit::usage);
        const std::string& value = rest[index + 1];
        if (option == "--group")
            project = value;
        else if (option == "--reason")
            parsed.reason = value;
        else if (option == "--timeout")
            parsed.timeout = parsedTimeout(value);
        else
            return fail("Unknown option: " + option, LaneExit::usage);
    }
    if (!project) return fail("--group <project> is required", LaneExit::usage);
    parsed.project = *project;
    try {
        return ask(parsed);
    } catch (const std::exception& error) {
        return fail(error.what(), 1);
    } catch (...) {
        return fail(describe(std::current_exception()), 1);
    }
}

}  // namespace vantle::RequestAuthLane
