// The agent bridge client: one request into the bridge's inbox, the app woken, the receipt
// awaited until the request's own expiry, then printed.

#include "VantleAgent/VantleAgentCommand.h"
#include "VantleAgentProtocol/AgentRequestStore.h"
#include "VantleAgentProtocol/OriginDerivation.h"
#include "VantlePlatform/SecureRandom.h"

#include <chrono>
#include <exception>
#include <thread>

extern char** environ;

namespace vantle::VantleAgentCommand {

namespace {

// A fresh random (version 4) UUID in its canonical lower-case text form.
std::string newRequestID() {
    Bytes bytes = SecureRandom::bytes(16);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string hex = hexLower(bytes);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" + hex.substr(20);
}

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

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (index > 0) text += separator;
        text += items[index];
    }
    return text;
}

}  // namespace

std::filesystem::path bridgeRootURL() { return AgentRequestStore::defaultRootURL(); }

AgentSecretRequest bridgeRequest(const RequestArguments& arguments, BridgeDate createdAt,
                                 std::optional<AgentRequestOrigin> origin) {
    auto lifetime = std::chrono::duration_cast<BridgeDate::duration>(std::chrono::duration<double>(arguments.timeout));
    return AgentSecretRequest(newRequestID(), createdAt, arguments.expectedKeyId, createdAt + lifetime, arguments.kind(),
                              arguments.project, {arguments.field}, arguments.reason, arguments.requester, std::move(origin),
                              arguments.generation);
}

AgentSecretRequest bridgeRequest(const RequestArguments& arguments, BridgeDate createdAt) {
    return bridgeRequest(arguments, createdAt,
                         OriginDerivation::resolve(processEnvironment(), workingDirectory(), arguments.origin));
}

std::string waitingLine(const AgentSecretRequest& request) {
    std::vector<std::string> named;
    for (const std::string& field : request.fields)
        if (!field.empty()) named.push_back(field);
    const std::string what = named.empty() ? request.project : request.project + " / " + joined(named, ", ");
    return "Waiting for Vantle: " + what + ". The result will say whether it completed; press Ctrl+C to cancel.\n";
}

std::int32_t runBridge(const AgentSecretRequest& request, BridgeDate createdAt) {
    AgentRequestStore store(bridgeRootURL());
    store.enqueue(request, createdAt);

    try {
        launchApp();
    } catch (...) {
        // Nobody will answer: withdraw the request so a later app start does not prompt for it.
        try {
            store.requestCancellation(request.id);
        } catch (const std::exception&) {
        }
        throw;
    }

    writeStandardError(waitingLine(request));

    std::optional<AgentSecretReceipt> receipt;
    bool announcedClaim = false;
    while (std::chrono::system_clock::now() < request.expiresAt) {
        receipt = store.receipt(request.id);
        if (receipt) break;
        if (!announcedClaim && store.isClaimed(request.id)) {
            writeStandardError("Vantle received the request and is preparing its prompt.\n");
            announcedClaim = true;
        }
        std::this_thread::sleep_for(bridgePollInterval);
    }

    if (!receipt) {
        store.requestCancellation(request.id);
        for (int poll = 0; poll < bridgeGracePolls && !receipt; ++poll) {
            receipt = store.receipt(request.id);
            if (!receipt) std::this_thread::sleep_for(bridgeGracePollInterval);
        }
    }

    if (!receipt) {
        // Made here and only printed: the bridge keeps the cancellation for the app to answer.
        AgentSecretReceipt expired(request, AgentRequestTerminalStatus::expired, {}, std::nullopt,
                                   std::string(localExpiryMessage), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                   std::chrono::system_clock::now());
        writeJSON(expired);
        return exitExpired;
    }

    store.acknowledgeReceipt(request.id);
    writeJSON(*receipt);
    return exitCode(receipt->status);
}

}  // namespace vantle::VantleAgentCommand
