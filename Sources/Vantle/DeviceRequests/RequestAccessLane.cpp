#include "Vantle/DeviceRequests/RequestAccessLane.h"

#include "Vantle/Assist/AccessObservationEmitter.h"
#include "Vantle/Assist/AssistConnectorClient.h"
#include "Vantle/Assist/AssistStoreFolder.h"
#include "Vantle/Assist/OutboundAccessObservationProcessor.h"
#include "Vantle/Assist/OutboundAccessRequestStore.h"
#include "Vantle/Assist/OutboundAssistStore.h"
#include "Vantle/DeviceRequests/OutboundAccessRequestSender.h"
#include "Vantle/Assist/SSHKeys.h"
#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Lanes/LaneExit.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Lanes/OperatorTextCut.h"
#include "Vantle/Production/TollhouseClient.h"
#include "Vantle/Production/TollhouseRunner.h"
#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "Vantle/Relay/RelayBaseURL.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>
#include <utility>

namespace vantle::RequestAccessLane {

namespace {

constexpr std::size_t carriedCharacters = 500;

std::int64_t parseDays(const std::string& text) {
    if (text.empty()) return defaultDays;
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return defaultDays;
    // Read with the sign so that the most negative value still fits.
    const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return defaultDays;
    return value;
}

double parseWait(const std::string& text) {
    std::string_view number = text;
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || error != std::errc() || end != number.data() + number.size()) return defaultWaitSeconds;
    if (std::isnan(value) || value < 0) return 0;
    return value;
}

bool contains(const std::string& displayName, const std::string& name) {
    return Unicode::lowercased(displayName).find(Unicode::lowercased(name)) != std::string::npos;
}

bool isOwnParty(const Party& party, const std::string& myKeyId) {
    for (const DeviceKeyReference& device : party.devices)
        if (device.id == myKeyId) return true;
    return false;
}

std::string_view statusName(AccessResponseCollection::Status status) {
    switch (status) {
    case AccessResponseCollection::Status::granted: return "granted";
    case AccessResponseCollection::Status::declined: return "declined";
    case AccessResponseCollection::Status::pending: return "pending";
    case AccessResponseCollection::Status::error: break;
    }
    return "error";
}

int exitStatus(AccessResponseCollection::Status status) {
    switch (status) {
    case AccessResponseCollection::Status::granted: return 0;
    case AccessResponseCollection::Status::declined: return 2;
    case AccessResponseCollection::Status::pending: return 3;
    case AccessResponseCollection::Status::error: break;
    }
    return 1;
}

std::string note(AccessResponseCollection::Status status, bool reused) {
    switch (status) {
    case AccessResponseCollection::Status::granted: return std::string(grantedNote);
    case AccessResponseCollection::Status::declined: return std::string(declinedNote);
    case AccessResponseCollection::Status::pending:
        return reused ? std::string(reusedNote) + std::string(pendingNote) : std::string(pendingNote);
    case AccessResponseCollection::Status::error: break;
    }
    return std::string(errorNote);
}

// Hand-written: the grant's members appear only once a grant arrived, and the lifecycle is computed at printing.
BridgeJSONValue receipt(const AccessResponseCollection::Box& box, const std::string& responder, bool reused, double wait,
                        BridgeDate printedAt) {
    const PendingOutboundAccessRequest& pending = box.pending;
    const AccessRequest& request = pending.request;
    const std::optional<AccessGrant>& grant = box.grant;

    BridgeJSONValue document = BridgeJSONValue::object();
    document.set("status", std::string(statusName(box.status)));
    document.set("group", pending.groupDisplayName);
    document.set("responder", responder);
    document.set("requestId", request.id);
    document.set("targetDeviceId", pending.responderDeviceKeyId);
    document.set("respondBy", request.respondBy());
    document.set("submittedAt", pending.submittedAt);
    document.set("reusedPendingRequest", reused);
    document.set("reason", request.reason);
    document.set("requestedDays", request.requestedDays);
    document.set("waitedSeconds", static_cast<std::int64_t>(AccessResponseCollection::boundedWait(wait)));
    if (grant) {
        if (grant->approved) document.set("expiresAt", grant->expiresAt);
        document.set("sshHost", grant->sshHost);
        document.set("sshPort", grant->sshPort);
        document.set("sshUser", grant->sshUser);
        document.set("tunnelPublicKey", grant->tunnelPublicKey);
        document.set("localUser", grant->localUser);
        document.set("hostPublicKey", grant->hostPublicKey);
    }
    document.set("connect", box.connect);
    document.set("grantRecordError", box.error);
    if (box.connectorInstall) {
        document.set("connectorKeyInstalled", std::holds_alternative<ApprovedGrantConnectorInstall::Installed>(*box.connectorInstall));
        document.set("connectorKeyProblem", ApprovedGrantConnectorInstall::problem(*box.connectorInstall, responder));
    }

    AccessLifecycleEvidence lifecycle = pending.lifecycleEvidence();
    if (grant) lifecycle.signedHumanDecisionAt = grant->completedAt;
    lifecycle.grantActive = grant && grant->approved && printedAt < grant->expiresAt;
    document.set("lifecycle", lifecycle.toJSON());
    document.set("note", note(box.status, reused));
    return document;
}

Result refusal(std::string_view message, int exitCode) { return {exitCode, true, OperatorTextCut::prefix(message, carriedCharacters)}; }

Result steps(const Options& options, const Environment& environment) {
    const BridgeDate started = Clock::system().now();

    // 1. The group.
    std::optional<SecretGroup> found;
    for (SecretGroup& group : environment.groups())
        if (group.project == options.project) {
            found = std::move(group);
            break;
        }
    if (!found) return refusal("No group for project '" + options.project + "'.", 1);
    const SecretGroup& group = *found;

    // 2. This device.
    const std::shared_ptr<const DeviceIdentity> identity = environment.identity();
    const std::string myKeyId = identity->publicKey().keyID();

    // 3. The member and their device: the first member whose name matches and who is not us;
    // later members are not tried when that one has no device.
    const Party* peer = nullptr;
    for (const Party& party : group.parties)
        if (contains(party.displayName, options.name) && !isOwnParty(party, myKeyId)) {
            peer = &party;
            break;
        }
    const std::optional<DeviceKeyReference> responder = peer ? preferredResponderDevice(*peer) : std::nullopt;
    if (!responder) return refusal("No group member named '" + options.name + "' in " + group.displayName + ".", 1);

    // 4. The key the peer's assist server is to admit.
    const std::optional<std::string> sshKey = environment.sshPublicKey();
    if (!sshKey) return refusal(SSHKeys::noKeyMessage, 1);

    // 5, 6. The stores, and the version the peer's observations must at least carry.
    const OutboundAccessRequestStore requests(environment.storeDirectory);
    const OutboundAssistStore grants(environment.storeDirectory);
    if (!environment.appVersion) return refusal(noAppVersionMessage, 1);

    // 7 to 11. The open request to that device, or a new one on a free port, recorded unsent.
    const OutboundAccessRequestSender::Prepared prepared = OutboundAccessRequestSender::prepare({.group = &group,
                                                                                                 .requester = identity.get(),
                                                                                                 .responderDisplayName = peer->displayName,
                                                                                                 .responderDeviceKeyId = responder->id,
                                                                                                 .sshPublicKey = *sshKey,
                                                                                                 .reason = options.reason,
                                                                                                 .requestedDays = options.days,
                                                                                                 .jumpUser = options.jumpUser},
                                                                                                grants, requests, started);

    // 12. Delivery and collection, on a thread of their own.
    const HTTPRelayMailbox relay(environment.relayBaseURL);
    const std::unique_ptr<AssistConnectorClient> connector = environment.connector();
    AccessResponseCollection::Box box{.pending = prepared.pending};
    AccessResponseCollection::runAndWait(box, {.relay = &relay,
                                               .requests = &requests,
                                               .grants = &grants,
                                               .connector = connector.get(),
                                               .processObservation = environment.processObservation,
                                               .waitSeconds = options.waitSeconds,
                                               .responder = *responder,
                                               .minimumAppVersion = *environment.appVersion,
                                               .group = group,
                                               .myKeyId = myKeyId,
                                               .pollInterval = environment.pollInterval});

    // 13. The receipt.
    const int exitCode = exitStatus(box.status);
    std::string line;
    try {
        line = BridgeJSON::encodeString(receipt(box, peer->displayName, prepared.reused, options.waitSeconds, Clock::system().now()));
    } catch (...) {
        return {exitCode, false, {}};
    }
    return {exitCode, false, std::move(line)};
}

}  // namespace

std::variant<Options, UsageError> parse(const std::vector<std::string>& arguments) {
    const std::vector<std::string> rest(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    if (rest.empty() || rest.front().starts_with("--")) return UsageError{std::string(usageMessage)};
    if (rest.size() < 2) return UsageError{std::string(groupRequiredMessage)};

    Options options;
    options.name = rest.front();
    std::optional<std::string> project;
    for (std::size_t i = 1; i < rest.size(); i += 2) {
        const std::string& option = rest[i];
        if (i + 1 >= rest.size()) return UsageError{"Missing argument after " + option};
        const std::string& value = rest[i + 1];
        if (option == "--group")
            project = value;
        else if (option == "--reason")
            options.reason = value;
        else if (option == "--days")
            options.days = parseDays(value);
        else if (option == "--wait" || option == "--timeout")
            options.waitSeconds = parseWait(value);
        else if (option == "--jump-user")
            options.jumpUser = value;
        else
            return UsageError{"Unknown option: " + option};
    }
    if (!project) return UsageError{std::string(groupRequiredMessage)};
    options.project = std::move(*project);
    return options;
}

std::optional<DeviceKeyReference> preferredResponderDevice(const Party& party) {
    const auto newest = [&](bool keyedOnly) -> const DeviceKeyReference* {
        const DeviceKeyReference* best = nullptr;
        for (const DeviceKeyReference& device : party.devices) {
            if (keyedOnly && !(device.publicKey && device.publicKey->keyID() == device.id)) continue;
            if (best == nullptr || device.addedAt > best->addedAt) best = &device;
        }
        return best;
    };
    if (const DeviceKeyReference* keyed = newest(true)) return *keyed;
    if (const DeviceKeyReference* any = newest(false)) return *any;
    return std::nullopt;
}

Environment installed() {
    Environment environment;
    environment.groups = [] { return GroupRegistry().groups(); };
    environment.identity = [] { return DeviceIdentityStore(Locations::mainBundlePath()).loadOrCreate(); };
    environment.sshPublicKey = [] { return SSHKeys::operatorPublicKey(); };
    environment.appVersion = AccessObservationEmitter::currentAppVersion();
    if (environment.appVersion && environment.appVersion->empty()) environment.appVersion.reset();
    environment.processObservation = OutboundAccessObservationProcessor::process;
    environment.relayBaseURL = RelayBaseURL::current();
    environment.connector = [] {
        return std::make_unique<TollhouseAssistConnectorClient>(TollhouseClient(TollhouseRunner::forCurrentAccount()));
    };
    return environment;
}

Result execute(const Options& options, const Environment& environment) {
    try {
        return steps(options, environment);
    } catch (...) {
        return refusal(describe(std::current_exception()), 1);
    }
}

int run(const std::vector<std::string>& arguments) {
    const std::variant<Options, UsageError> parsed = parse(arguments);
    if (const UsageError* usage = std::get_if<UsageError>(&parsed)) return OperatorLaneOutput::fail(usage->message, LaneExit::usage);
    Result result;
    try {
        result = execute(std::get<Options>(parsed), installed());
    } catch (...) {
        result = refusal(describe(std::current_exception()), 1);
    }
    if (result.isError) return OperatorLaneOutput::fail(result.line, result.exitCode);
    if (!result.line.empty()) (void)OperatorLaneOutput::emitLine(result.line);
    return result.exitCode;
}

}  // namespace vantle::RequestAccessLane
