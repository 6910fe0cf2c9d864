// App lanes (the installed app run once with a lane flag, supervised) and the app wake.

#include "VantleAgent/GUIInstanceProbe.h"
#include "VantleAgent/LaneEnvironment.h"
#include "VantleAgent/VantleAgentCommand.h"
#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantlePlatform/BundleLayout.h"
#include "VantlePlatform/InstalledAppLocation.h"
#include "VantlePlatform/ProtectedPipeWrite.h"
#include "VantleAgentProtocol/SupervisedHelperProcess.h"
#include "VantlePlatform/ChildProcess.h"

#include <algorithm>
#include <exception>

namespace vantle::VantleAgentCommand {

namespace {

constexpr std::string_view inputNotDeliveredMessage = "Vantle closed its input before the document was delivered";
constexpr std::string_view accountUnknownMessage = "Vantle could not find the current user's account, so it started nothing";
constexpr std::string_view wakeFailureMessage = "Vantle is not installed or could not be opened";
// The background start hands over at once; a starter that hangs is a failed wake.
constexpr std::chrono::seconds wakeStarterTimeout{10};
// The detaching starter: it forks, the fork calls setsid() and runs the app, and the starter
// exits at once, so the app belongs to no session of the tool and is never the tool's child.
constexpr const char* detachedStarter = "/usr/bin/setsid";

}  // namespace

std::int32_t runAppLane(const AppLane& lane) {
    auto account = LaneEnvironment::currentAccount();
    if (!account) {
        writeJSON(CommandErrorOutput(std::string(accountUnknownMessage)));
        return exitFailure;
    }
    auto bundle = installedAppBundlePath(account->home);
    if (!bundle) {
        writeJSON(CommandErrorOutput(
            InstalledAppLocation::notInstalledExplanation(lane.notInstalledMessage, misplacedAppBundlePaths(account->home))));
        return exitFailure;
    }

    ChildProcessOptions child;
    child.executable = BundleLayout::pathIn(*bundle, BundleLayout::appExecutable);
    child.arguments = lane.arguments;
    child.environment = LaneEnvironment::childEnvironment(*account);
    child.standardOutput = ChildStream::inherit();
    child.standardError = lane.relayStandardError ? ChildStream::inherit() : ChildStream::null();
    child.standardInput = lane.stdinData ? ChildStream::pipe() : ChildStream::inherit();

    HelperPendingNotice notice{SupervisedHelperProcess::defaultPendingNoticeDelay,
                               [] { writeStandardError(HelperInterruptionReport::pendingApprovalNotice); }};
    std::function<void(ChildProcess&)> afterLaunch;
    if (lane.stdinData) {
        afterLaunch = [&lane](ChildProcess& process) {
            ProtectedPipeWrite::write(*lane.stdinData, process.standardInput());
            // End of input tells the lane the document is whole.
            process.closeStandardInput();
        };
    }

    try {
        HelperOutcome outcome =
            SupervisedHelperProcess::run(child, SupervisedHelperProcess::defaultForceCloseGrace, notice, afterLaunch);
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
    auto account = LaneEnvironment::currentAccount();
    if (!account) throw AgentBridgeError::io(std::string(wakeFailureMessage));
    auto bundle = installedAppBundlePath(account->home);
    if (!bundle) throw AgentBridgeError::io(std::string(wakeFailureMessage));
    // A running GUI already polls the bridge; a second start would only be refused by its lock.
    if (GUIInstanceProbe::isHeld(GUIInstanceProbe::lockFileURL())) return;

    ChildProcessOptions starter;
    starter.executable = detachedStarter;
    starter.arguments = {"--fork", BundleLayout::pathIn(*bundle, BundleLayout::appExecutable)};
    starter.environment = LaneEnvironment::childEnvironment(*account);
    starter.workingDirectory = "/";
    starter.standardInput = ChildStream::null();
    starter.standardOutput = ChildStream::null();
    starter.standardError = ChildStream::null();
    ChildProcess process = ChildProcess::spawn(starter);
    ChildExitStatus status = process.waitOrForceEnd(wakeStarterTimeout);
    if (!status.exited || status.code != 0) throw AgentBridgeError::io(std::string(wakeFailureMessage));
}

std::vector<std::string> misplacedAppBundlePaths(const std::string& home) {
    std::vector<std::string> paths = InstalledAppLocation::misplacedCopies(home);
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace vantle::VantleAgentCommand
