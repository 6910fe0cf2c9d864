// The agent bridge client: one request into the bridge's inbox, the app woken, the receipt
// awaited until the request's own expiry, then printed.

#include "VantleAgent/VantleAgentCommand.h"
#include "VantleAgentProtocol/AgentRequestStore.h"
#include "VantleAgentProtocol/ReceiptBuilder.h"
#include "VantleDocuments/OriginDerivation.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Process/SignalWatch.h"
#include "VantlePlatform/Text/JoinedText.h"
#include "VantlePlatform/Crypto/Uuid.h"

#include <chrono>
#include <csignal>
#include <exception>

extern char** environ;

namespace vantle::VantleAgentCommand {

namespace {

OriginDerivation::Environment processEnvironment() {
    OriginDerivation::Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        // The first entry of a name wins, as it does for getenv.
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

std::filesystem::path workingDirectory() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::current_path(error);
    return error ? std::filesystem::path() : path;
}

}  // namespace

std::filesystem::path bridgeRootPath() { return AgentRequestStore::defaultRootPath(); }

AgentSecretRequest bridgeRequest(const RequestArguments& arguments, BridgeDate createdAt, std::optional<AgentRequestOrigin> origin) {
    auto lifetime = std::chrono::duration_cast<BridgeDate::duration>(std::chrono::duration<double>(arguments.timeout));
    return AgentSecretRequest(Uuid::random(), createdAt, arguments.expectedKeyId, createdAt + lifetime, arguments.kind(), arguments.project,
                              {arguments.field}, arguments.reason, arguments.requester, std::move(origin), arguments.generation);
}

AgentSecretRequest bridgeRequest(const RequestArguments& arguments, BridgeDate createdAt) {
    return bridgeRequest(arguments, createdAt, OriginDerivation::resolve(processEnvironment(), workingDirectory(), arguments.origin));
}

std::string waitingLine(const AgentSecretRequest& request) {
    std::vector<std::string> named;
    for (const std::string& field : request.fields)
        if (!field.empty()) named.push_back(field);
    const std::string what = named.empty() ? request.project : request.project + " / " + joined(named, ", ");
    return "Waiting for Vantle: " + what + ". The result will say whether it completed; press Ctrl+C to cancel.\n";
}

std::int32_t runBridge(const AgentSecretRequest& request, BridgeDate createdAt) {
    AgentRequestStore store(bridgeRootPath());
    store.enqueue(request, createdAt);

    launchAppOrWithdraw([&] { store.requestCancellation(request.id); });

    writeStandardError(waitingLine(request));

    // Ctrl+C (or a SIGTERM) while the person still has the prompt in front of them withdraws the
    // request, so that the app closes its prompt as it does on expiry, instead of leaving one that
    // nobody waits for. The signals are read here, not delivered, for as long as the wait lasts.
    SignalWatch signals{SIGINT, SIGTERM};
    std::optional<int> interrupted;
    auto pause = [&](std::chrono::milliseconds interval) {
        signals.setAlarm(interval);
        const SignalWatch::Events events = signals.wait();
        if (!interrupted && !events.signals.empty()) interrupted = events.signals.front();
        return events.signals.empty();
    };

    // A second signal, after the withdrawal, stops waiting for the app's answer to it.
    bool announcedClaim = false;
    const std::optional<AgentSecretReceipt> receipt = awaitReceipt(
        request.expiresAt, [&] { return store.receipt(request.id); }, [&] { store.requestCancellation(request.id); }, pause,
        [&] {
            if (announcedClaim || !store.isClaimed(request.id)) return;
            writeStandardError("Vantle received the request and is preparing its prompt.\n");
            announcedClaim = true;
        });

    const std::int32_t interruptedStatus = interrupted ? 128 + *interrupted : 0;
    if (!receipt) {
        // Made here and only printed: the bridge keeps the cancellation for the app to answer.
        const bool cancelledHere = interrupted.has_value();
        const AgentSecretReceipt local =
            ReceiptBuilder(request, cancelledHere ? AgentRequestTerminalStatus::cancelled : AgentRequestTerminalStatus::expired)
                .message(std::string(cancelledHere ? localCancelMessage : localExpiryMessage))
                .build(Clock::system().now());
        writeJSON(local);
        return cancelledHere ? interruptedStatus : exitExpired;
    }

    store.acknowledgeReceipt(request.id);
    writeJSON(*receipt);
    // A receipt that says the request was done is what happened, Ctrl+C or not; otherwise the
    // status says the signal, as the shell would have.
    if (interrupted && receipt->status != AgentRequestTerminalStatus::completed && receipt->status != AgentRequestTerminalStatus::partial)
        return interruptedStatus;
    return exitCode(receipt->status);
}

}  // namespace vantle::VantleAgentCommand
