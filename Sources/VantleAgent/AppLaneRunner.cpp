// App lanes (the installed app run once with a lane flag, supervised) and the app wake.

#include "VantleAgent/GUIInstanceProbe.h"
#include "VantleAgent/LaneEnvironment.h"
#include "VantleAgent/VantleAgentCommand.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantlePlatform/ItemStore/FirstStartLock.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/InstalledAppLocation.h"
#include "VantlePlatform/Process/ProtectedPipeWrite.h"
#include "VantleAgentProtocol/SupervisedHelperProcess.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Session/UserServiceManager.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <algorithm>
#include <exception>

namespace vantle::VantleAgentCommand {

namespace {

constexpr std::string_view inputNotDeliveredMessage = "Vantle closed its input before the document was delivered";
constexpr std::string_view accountUnknownMessage = "Vantle could not find the current user's account, so it started nothing";
constexpr std::string_view wakeFailureMessage = "Vantle is not installed or could not be opened";
constexpr std::string_view noUserManagerMessage =
    "Vantle is not running, and this login has no systemd user manager to start it in your desktop session; start "
    "Vantle from the desktop, then run this command again";
constexpr std::string_view noUserManagerForLaneMessage =
    "This login has no systemd user manager, so Vantle cannot show its window in your desktop session";
// The attached lanes' units: vantle-lane-<random>.service.
constexpr std::string_view laneUnitPrefix = "vantle-lane";
// The woken app's units: vantle-<random>.service in the person's user manager.
constexpr std::string_view wakeUnitPrefix = "vantle";

}  // namespace

const std::string& laneWaitingNotice() noexcept {
    try {
        const std::optional<ProtectedFolder> trace = ProtectedFolder::openIfExists(std::filesystem::path(FirstStartLock::folder));
        if (trace && trace->lockHeldElsewhere(FirstStartLock::lockName)) return HelperInterruptionReport::busyStartNotice;
    } catch (...) {
    }
    return HelperInterruptionReport::pendingApprovalNotice;
}

std::int32_t runAppLane(const AppLane& lane) {
    std::optional<std::string> bundle = systemAppBundlePath();
    if (!bundle) {
        auto account = LaneEnvironment::currentAccount();
        if (!account) {
            writeJSON(CommandErrorOutput(std::string(accountUnknownMessage)));
            return exitFailure;
        }
        bundle = installedAppBundlePath(account->home);
        if (!bundle) {
            writeJSON(CommandErrorOutput(
                InstalledAppLocation::notInstalledExplanation(lane.notInstalledMessage, misplacedAppBundlePaths(account->home))));
            return exitFailure;
        }
    }

    ChildProcessOptions child;
    child.executable = BundleLayout::pathIn(*bundle, BundleLayout::appExecutable);
    child.arguments = lane.arguments;
    child.environment = LaneEnvironment::childEnvironment(lane.asksDeviceOwner ? LaneEnvironment::Display::fromUserManager
                                                                               : LaneEnvironment::Display::none);
    bool needsDisplay = !lane.withoutDisplayAdvice.empty() && lane.asksDeviceOwner && !lane.throughUserManager;
#if defined(VANTLE_TEST_HOOKS)
    // A scripted device owner answers without a dialog, as the lane itself takes it.
    if (TestHooks::deviceAuthenticationScriptOverride()) needsDisplay = false;
#endif
    if (needsDisplay && !LaneEnvironment::holdsDisplay(child.environment)) {
        writeJSON(CommandErrorOutput(std::string(LaneEnvironment::noSessionDisplaySentence) + ". " + lane.withoutDisplayAdvice));
        return exitFailure;
    }
    if (lane.throughUserManager) {
        // The manager gives the lane its own environment and the desktop's display; only the
        // test build's world goes along, and a release build has none.
        std::vector<std::string> testWorld;
#if defined(VANTLE_TEST_HOOKS)
        for (const std::string& entry : child.environment)
            if (entry.starts_with("VANTLE_TEST_")) testWorld.push_back(entry);
#endif
        try {
            child = UserServiceManager::attachedRun(child.executable, lane.arguments, laneUnitPrefix, testWorld);
        } catch (const UserServiceManagerError& error) {
            writeJSON(CommandErrorOutput(error.kind() == UserServiceManagerError::Case::unavailable
                                             ? std::string(noUserManagerForLaneMessage)
                                             : lane.launchFailureMessage));
            return exitFailure;
        }
    }
    child.standardOutput = ChildStream::inherit();
    child.standardError = lane.relayStandardError ? ChildStream::inherit() : ChildStream::null();
    child.standardInput = lane.stdinData ? ChildStream::pipe() : (lane.throughUserManager ? ChildStream::null() : ChildStream::inherit());

    std::optional<HelperPendingNotice> notice;
    if (lane.mayWaitForApproval)
        notice = HelperPendingNotice{SupervisedHelperProcess::defaultPendingNoticeDelay, [] { writeStandardError(laneWaitingNotice()); }};
    std::function<void(ChildProcess&)> afterLaunch;
    if (lane.stdinData) {
        afterLaunch = [&lane](ChildProcess& process) {
            ProtectedPipeWrite::write(*lane.stdinData, process.standardInput());
            // End of input tells the lane the document is whole.
            process.closeStandardInput();
        };
    }

    try {
        HelperOutcome outcome = SupervisedHelperProcess::run(child, SupervisedHelperProcess::defaultForceCloseGrace, notice, afterLaunch);
        if (const auto* finished = outcome.finished()) return finished->status;
        const HelperInterruption& interruption = *outcome.interrupted();
        writeJSON(CommandErrorOutput(HelperInterruptionReport::message(interruption)));
        return interruption.exitCode();
    } catch (const HelperSupervisionFailure& failure) {
        if (failure.kind() == HelperSupervisionFailure::Case::couldNotLaunch) {
            writeJSON(CommandErrorOutput(lane.launchFailureMessage));
            return exitFailure;
        }
        writeJSON(CommandErrorOutput(std::string(inputNotDeliveredMessage)));
        return exitFailure;
    } catch (const std::exception&) {
        writeJSON(CommandErrorOutput(std::string(inputNotDeliveredMessage)));
        return exitFailure;
    }
}

void launchApp() {
    std::optional<std::string> bundle = systemAppBundlePath();
    if (!bundle) {
        auto account = LaneEnvironment::currentAccount();
        if (!account) throw AgentBridgeError::io(std::string(wakeFailureMessage));
        bundle = installedAppBundlePath(account->home);
    }
    if (!bundle) throw AgentBridgeError::io(std::string(wakeFailureMessage));
    // A running GUI already polls the bridge; a second start would only be refused by its lock.
    if (GUIInstanceProbe::isHeld(GUIInstanceProbe::lockFilePath())) return;

    // The person's user manager starts the GUI run with the display and session bus the desktop
    // gave it at login. The tool's own window variables were chosen by its caller, so they never
    // reach the app, and without a manager there is no other source to trust: the person starts
    // Vantle themselves.
    try {
        UserServiceManager::start(BundleLayout::pathIn(*bundle, BundleLayout::appExecutable), wakeUnitPrefix);
    } catch (const UserServiceManagerError& error) {
        if (error.kind() == UserServiceManagerError::Case::unavailable) throw AgentBridgeError::io(std::string(noUserManagerMessage));
        throw AgentBridgeError::io(std::string(wakeFailureMessage));
    }
}

void launchAppOrWithdraw(const std::function<void()>& withdraw) {
    try {
        launchApp();
    } catch (...) {
        try {
            withdraw();
        } catch (const std::exception&) {
        }
        throw;
    }
}

std::vector<std::string> misplacedAppBundlePaths(const std::string& home) {
    std::vector<std::string> paths = InstalledAppLocation::misplacedCopies(home);
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace vantle::VantleAgentCommand
