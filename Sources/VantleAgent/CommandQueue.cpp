// Commands left for the running app in its command queue, and the local private update, which
// waits for the app's receipt. Neither starts nor wakes the app.

#include "VantleAgent/VantleAgentCommand.h"
#include "VantlePlatform/Base/BootClock.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/InstallSettings.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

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

std::optional<std::string> releaseServerProblem() {
    constexpr std::string_view howToSet =
        "Install Vantle again with the relay's address to set it: sudo make install RELAY_URL=https://<relay server>/";
    constexpr std::string_view notSet =
        "This computer has no release server set, so Vantle cannot look for updates (the release server is the relay server's "
        "address). ";
#if defined(VANTLE_TEST_HOOKS)
    if (TestHooks::relayBaseURLOverride()) return std::nullopt;
#endif
    // Read as the app reads it, by descriptor from "/" down; the app holds the address to its whole
    // form, the tool only tells a computer without one.
    try {
        const auto setting = InstallSettings::read(InstallSettings::relayURL);
        if (!setting || !setting->starts_with("https://")) return std::string(notSet) + std::string(howToSet);
    } catch (const InstallSettingError& refused) {
        return "Vantle cannot look for updates: " + std::string(refused.what()) + " " + std::string(howToSet);
    }
    return std::nullopt;
}

std::int32_t runRemote(RemoteCommand command) {
    // The release server is the relay server's address: without one the app has nowhere to look,
    // and a queued request would only seem to be acted on.
    if (command.kind() == RemoteCommand::Case::update) {
        if (auto problem = releaseServerProblem()) {
            writeJSON(CommandErrorOutput(*problem));
            return exitFailure;
        }
    }
    command.post();
    writeJSON(RemoteCommandReceipt(std::string(command.rawValue())));
    // The app looks for the update after the tool has ended: a person at a terminal is told where
    // its outcome shows.
    if (command.kind() == RemoteCommand::Case::update && Descriptors::isTerminal(standardErrorDescriptor))
        writeStandardError("Vantle looks for the update now; its tray menu shows what came of it.\n");
    return exitSuccess;
}

std::int32_t runLocalPrivateUpdate(const LocalPrivateUpdateArguments& arguments) {
    const LocalPrivateUpdateRequest& request = arguments.request;
    const std::filesystem::path receiptPath = LocalPrivateUpdateRequest::receiptPath(request.requestId);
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
