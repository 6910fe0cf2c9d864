// Commands left for the running app in its command queue, and the local private update, which
// waits for the app's receipt. Neither starts nor wakes the app.

#include "VantleAgent/VantleAgentCommand.h"
#include "VantlePlatform/Base/BootClock.h"
#include "VantlePlatform/Files/HomeFolder.h"

#include <chrono>
#include <exception>
#include <thread>

namespace vantle::VantleAgentCommand {

namespace {

constexpr std::chrono::milliseconds receiptPollInterval{100};
// Far above any receipt the app writes; a larger file is not its receipt.
constexpr std::size_t maximumReceiptBytes = 65536;

// Seconds since boot, unaffected by changes of the wall clock.
double uptimeSeconds() { return std::chrono::duration<double>(BootClock::now().time_since_epoch()).count(); }

// The receipt at the path when it is whole and answers this request; nothing otherwise.
std::optional<LocalPrivateUpdateReceipt> matchingReceipt(const std::filesystem::path& path, const LocalPrivateUpdateRequest& request) {
    try {
        auto bytes = HomeFiles::readIfExists(path, maximumReceiptBytes);
        if (!bytes) return std::nullopt;
        return LocalPrivateUpdateReceipt::answering(*bytes, request);
    } catch (const std::exception&) {
        // Unreadable: read again on a later pass.
        return std::nullopt;
    }
}

}  // namespace

std::int32_t runRemote(RemoteCommand command) {
    command.post();
    writeJSON(RemoteCommandReceipt(std::string(command.rawValue())));
    return exitSuccess;
}

std::int32_t runLocalPrivateUpdate(const LocalPrivateUpdateArguments& arguments) {
    const LocalPrivateUpdateRequest& request = arguments.request;
    const std::filesystem::path receiptPath = LocalPrivateUpdateRequest::receiptURL(request.requestId);
    if (HomeFiles::entryExists(receiptPath)) {
        writeJSON(CommandErrorOutput(std::string(receiptAlreadyExistsMessage)));
        return exitFailure;
    }

    RemoteCommand::postLocalUpdate(request);

    const double deadline = uptimeSeconds() + arguments.wait;
    for (;;) {
        if (uptimeSeconds() >= deadline) break;
        if (auto receipt = matchingReceipt(receiptPath, request)) {
            writeJSON(*receipt);
            return receipt->result == LocalPrivateUpdateReceipt::Result::refused ? exitFailure : exitSuccess;
        }
        std::this_thread::sleep_for(receiptPollInterval);
    }
    writeJSON(CommandErrorOutput(std::string(localUpdateTimeoutMessage)));
    return exitNotCompleted;
}

}  // namespace vantle::VantleAgentCommand
