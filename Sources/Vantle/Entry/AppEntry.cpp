#include "Vantle/Entry/AppEntry.h"

#include "Vantle/DeviceRequests/AssistRecordAdoption.h"
#include "Vantle/Entry/CompanionCLIInstaller.h"
#include "Vantle/Entry/EnvironmentScrubber.h"
#include "Vantle/Entry/GUIInstanceOwnership.h"
#include "Vantle/Entry/LaneTable.h"
#include "Vantle/Entry/RecoveryRestoreHelperRun.h"
#include "Vantle/Keychain/OlderVersionTrace.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Update/AppUpdater.h"
#include "Vantle/Update/PrivateUpdateSupervisor.h"
#include "Vantle/Update/UpdateLaunchHealth.h"
#include "Vantle/Update/UpdateLaunchHealthRequest.h"
#include "Vantle/Recovery/Launch/RecoveryIsolationStartupReconciler.h"
#include "VantleAgentProtocol/LegacySupportMigration.h"
#include "Vantle/Groups/TrustRecordAdoption.h"
#include "VantleProjectProtocol/OrganizationMigration.h"
#include "VantleAgentProtocol/RemoteCommand.h"
#include "VantlePlatform/Session/DesktopBus.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Process/EntryLimits.h"
#include "VantlePlatform/Process/ProtectedPipeWrite.h"
#include "VantlePlatform/Session/SessionEnvironment.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantle::AppEntry {

namespace {

// The single-GUI lock of this run. Set once, before the migrations, and never cleared: the
// lock lasts until the process ends and the kernel closes the descriptor.
std::unique_ptr<GUIInstanceOwnership>& guiOwnership() {
    static std::unique_ptr<GUIInstanceOwnership> ownership;
    return ownership;
}

void writeError(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// A second start is the person looking for the app (its window minimised, or no task bar to find
// it on): the running app is asked, through its command queue, to bring its window or menu
// forward. The request carries nothing, so whoever else can post it gains nothing.
void askRunningAppToShowItself() {
    try {
        RemoteCommand(RemoteCommand::Case::reopen).post();
        writeError(alreadyRunningSentence);
    } catch (const std::exception& error) {
        writeError(std::string("Vantle is already running, but could not be asked to show itself: ") + error.what() + "\n");
    }
}

// The single-GUI lock; gives the exit status when the run ends here. A launch-health run that
// cannot become the GUI tells its supervisor why.
std::optional<int> claimGUIInstance(const std::vector<std::string>& arguments, bool hasLaunchHealthRequest) {
    if (!GUIInstanceOwnership::shouldClaim(arguments, hasLaunchHealthRequest)) return std::nullopt;
    try {
        guiOwnership() = GUIInstanceOwnership::acquire(GUIInstanceOwnership::applicationLockFilePath());
        return std::nullopt;
    } catch (const GUIInstanceOwnership::OwnershipError& error) {
        if (error.kind() == GUIInstanceOwnership::OwnershipError::Case::alreadyOwned) {
            UpdateLaunchHealth::reportFailureIfPending("gui-instance-already-owned");
            askRunningAppToShowItself();
            return exitGUIAlreadyRunning;
        }
        UpdateLaunchHealth::reportFailureIfPending("gui-instance-unavailable");
        writeError(std::string("Vantle could not start: ") + error.what() + "\n");
        return exitConfiguration;
    } catch (const std::exception& error) {
        UpdateLaunchHealth::reportFailureIfPending("gui-instance-unavailable");
        writeError(std::string("Vantle could not start: ") + error.what() + "\n");
        return exitConfiguration;
    }
}

// A freshly installed build's launch-health run is armed before anything touches the GUI: a
// malformed request ends the run with nothing written; a refused one leaves its failure receipt.
std::optional<int> armLaunchHealth(const std::vector<std::string>& arguments, bool& armed) {
    std::optional<UpdateLaunchHealthRequest> request;
    try {
        request = UpdateLaunchHealthRequest::parseIfPresent(arguments);
    } catch (...) {
        return exitConfiguration;
    }
    if (!request) return std::nullopt;
    try {
        UpdateLaunchHealth::arm(*request, Locations::mainBundlePath());
    } catch (...) {
        try {
            UpdateLaunchHealth::writeFailureReceipt(UpdateLaunchHealth::failureCode(std::current_exception()), *request);
        } catch (...) {
        }
        return exitConfiguration;
    }
    armed = true;
    return std::nullopt;
}

// An update whose supervisor did not finish it (killed, or the computer stopped) is rolled back
// and recorded by the next GUI run of the installed app, before anything else. When that rollback
// took away the build this process runs, the restored app is started in its place: the exit status.
std::optional<int> finishInterruptedUpdates() {
    const std::filesystem::path installed = std::filesystem::path(Locations::installedApp()).lexically_normal();
    if (Locations::mainBundlePath().lexically_normal() != installed) return std::nullopt;
    const auto before = AppUpdater::bundleVersion(installed);
    if (!PrivateUpdateSupervisor::finishInterruptedUpdates(installed, PrivateUpdateSupervisor::interruptedUpdatePorts(installed)))
        return std::nullopt;
    if (AppUpdater::bundleVersion(installed) == before) return std::nullopt;
    guiOwnership().reset();
    try {
        PrivateUpdateSupervisor::defaultPorts(installed).relaunch(installed);
    } catch (const std::exception& error) {
        writeError(std::string("Vantle could not reopen the restored app: ") + error.what() + "\n");
    }
    return 0;
}

// The companion tool refresh: a failure is reported and the run goes on.
void refreshCompanion() {
    try {
        CompanionCLIInstaller::syncBundled(Locations::mainBundlePath(), UserFolders::home());
    } catch (const std::exception& error) {
        writeError(std::string("Vantle companion update failed: ") + error.what() + "\n");
    }
}

}  // namespace

bool allGUIArguments(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments)
        if (argument != "--show-setup" && argument != "--show-secrets") return false;
    return true;
}

CommandLine classify(const std::vector<std::string>& arguments) {
    if (allGUIArguments(arguments)) return CommandLine::gui;
    if (arguments.front() == UpdateLaunchHealthRequest::flag) return CommandLine::gui;
    if (LaneTable::find(LanePhase::beforeMigrations, arguments) != nullptr ||
        LaneTable::find(LanePhase::afterReconciliation, arguments) != nullptr ||
        LaneTable::find(LanePhase::afterMigrations, arguments) != nullptr)
        return CommandLine::lane;
    // The tool asks for lanes by "--" flags; one this copy lacks gets the lane error document the
    // tool passes on. A GUI argument is no lane, whatever follows it.
    const std::string& first = arguments.front();
    if (first.size() > 2 && first.starts_with("--") && first != "--show-setup" && first != "--show-secrets")
        return CommandLine::unknownLane;
    return CommandLine::refused;
}

std::string unknownLaneDocument(const std::string& firstArgument) {
    return stringOf(OperatorLaneOutput::encodedError("This version of Vantle has no '" + firstArgument + "' command."));
}

namespace {

bool asksNoDeviceOwner(const std::vector<std::string>& arguments) {
    for (const LanePhase phase : {LanePhase::beforeMigrations, LanePhase::afterReconciliation, LanePhase::afterMigrations})
        if (const LaneRow* row = LaneTable::find(phase, arguments)) return row->asksNoDeviceOwner;
    return false;
}

}  // namespace

int run(int argc, char** argv, const GUIRunner& runGUI) {
    // The caller's signal dispositions and resource limits, first: a record this run writes must
    // not be cut short where the caller chose.
    const std::optional<std::string> limitRefusal = EntryLimits::takeOurOwn();

    // Nothing runs before the environment is rebuilt.
    EnvironmentScrubber::scrub();

    // The command line without the program name.
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index) arguments.emplace_back(argv[index]);

    // Under a limit the run cannot raise it does nothing at all.
    // Its refusal is said whole or not at all: a lane's document that the limit would cut in its
    // output file gives way to the sentence on standard error.
    if (limitRefusal) {
        const std::string line = *limitRefusal + "\n";
        if (classify(arguments) == CommandLine::lane)
            EntryLimits::sayRefusal(standardOutputDescriptor, OperatorLaneOutput::encodedError(*limitRefusal), *limitRefusal);
        else
            EntryLimits::sayRefusal(standardErrorDescriptor, viewOf(line), *limitRefusal);
        return exitConfiguration;
    }

    // A command line the app does not take ends here, before the lock, the migrations, the home
    // folders and the toolkit.
    switch (classify(arguments)) {
    case CommandLine::refused: writeError(usageSentence); return exitUsage;
    case CommandLine::unknownLane: {
        std::string document = unknownLaneDocument(arguments.front());
        (void)ProtectedPipeWrite::writeResult(viewOf(document), standardOutputDescriptor);
        return exitUnknownLane;
    }
    case CommandLine::gui:
    case CommandLine::lane: break;
    }

    // This process's own slot for polkit's authentication agent, before any request is read: no
    // other program of the person's can then register an agent for it and be asked in place of the
    // desktop's (PolkitAuthority::holdAgentSlot). A lane that never asks the device owner holds none.
    if (!asksNoDeviceOwner(arguments)) PolkitAuthority::holdAgentSlotAtStart();

    // Whether an older version ran here, recorded in the protected state at the first start,
    // before any lane of this start can write it; a start that cannot record it does nothing
    // (decision STO-12).
    if (const std::optional<std::string> refusal = OlderVersionTrace::recordAtFirstStart()) {
        if (classify(arguments) == CommandLine::lane) return OperatorLaneOutput::fail(*refusal, exitConfiguration);
        writeError(*refusal + "\n");
        return exitConfiguration;
    }

    // The restore lane reaches the recovery helper through the app's launcher.
    RecoveryRestoreHelperRun::install();

    // The private-code lanes, before the lock and the migrations, with the full arguments.
    if (std::optional<int> status = LaneTable::dispatch(LanePhase::beforeMigrations, arguments)) return *status;

    // The launch-health run of a freshly installed build, armed before the GUI.
    bool launchHealthArmed = false;
    if (std::optional<int> status = armLaunchHealth(arguments, launchHealthArmed)) return *status;

    // The single-GUI lock, for every run that becomes the GUI.
    if (std::optional<int> status = claimGUIInstance(arguments, launchHealthArmed)) return *status;

    // A launch-health run is its supervisor's: only another GUI run finishes interrupted updates.
    if (!launchHealthArmed && guiOwnership() && classify(arguments) == CommandLine::gui)
        if (std::optional<int> status = finishInterruptedUpdates()) return *status;

    // Start-up migrations; none of them can fail the run.
    LegacySupportMigration::run();
    TrustRecordAdoption::run();
    // After the adoption, so that groups it brings in get their organizations on this start.
    OrganizationMigration::run();
    AssistRecordAdoption::run();
    // Last of them: a recovery run that a crash interrupted is rolled back or confirmed, and its
    // lease settled, before any lane or window runs.
    RecoveryIsolationStartupReconciler::run();

    // The lane that reports whether recovery isolation is still in force, before the companion
    // tool is refreshed.
    if (std::optional<int> status = LaneTable::dispatch(LanePhase::afterReconciliation, arguments)) return *status;

    // The companion command-line tool and the PATH block, on every run that gets this far.
    refreshCompanion();

    // The lanes of the table.
    if (std::optional<int> status = LaneTable::dispatch(LanePhase::afterMigrations, arguments)) return *status;

    // The GUI, holding the lock until the process exits. Without a display the toolkit would
    // abort with its own message; the person gets one sentence instead. The GUI reads its own
    // arguments from argv; the toolkit never sees them.
    if (!SessionEnvironment::hasDisplay()) {
        writeError(noDisplaySentence);
        return exitNoDisplay;
    }
    return runGUI(argc, argv);
}

}  // namespace vantle::AppEntry
