#pragma once

// The app's one graph: every model, desk and poll that a GUI run builds, each built once, by
// family, over the few ports that only the shell can give (its prompt windows, clipboard,
// password dialog, main loop and its timers). The shell (VantleUI/App) maps the graph onto its
// windows and the tray and builds nothing of the core itself; a window that opens builds its own
// model through one of the graph's factories. A test that needs the whole vault builds it through
// vault(), the family function the graph itself uses.
//
// It belongs to the main thread, as the models it holds do. The vault model keeps the router of
// its desks for its own life (VaultDeskRouter.h), so a desk never outlives its host.

#include "Vantle/App/VaultDesks.h"
#include "Vantle/Intake/Clipboard.h"
#include "Vantle/Intake/PromptHost.h"
#include "Vantle/Recovery/Launch/PersonalRecoveryControlModel.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantleAgentProtocol/AppRole.h"
#include "VantleAgentProtocol/DeviceAuthenticator.h"
#include "VantleProjectProtocol/Organization.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class BulkHandoffModel;
class HumanAccessSession;
class JoinGroupModel;
class MainExecutor;
class OrganizationAdminModel;
class PresenceModel;
class ProtectedFilesChoosers;
class ProtectedFilesJobs;
class ProtectedFilesModel;
class RecoveryBackupHealthModel;
class RecoveryModel;
class RecoveryRestoreReachModel;
class UpdateModel;
class UseProfile;

// What the graph takes from the shell.
struct AppPorts {
    // The main thread's executor; the installed one when absent.
    std::shared_ptr<MainExecutor> executor;
    // A timer of the main loop that may fire up to `lead` before `delay` has passed, so that it
    // shares another timer's wake-up; the presence ticks and nothing else use it. Absent, the
    // presence model keeps its own sleep.
    std::function<void(std::chrono::milliseconds delay, std::chrono::milliseconds lead, std::function<void()> task)> coarseTimer;
    // The prompt window of each kind of request, and the bulk handoff's, which the bulk poll opens
    // and asks after; absent, no prompt is shown.
    std::shared_ptr<PromptHost> prompts;
    std::function<void(const std::shared_ptr<BulkHandoffModel>&)> presentBulkHandoff;
    std::function<bool(const std::shared_ptr<BulkHandoffModel>&)> showsBulkHandoff;
    std::shared_ptr<Clipboard> clipboard;
    // Asks for the device owner's password with the request's reason; every device-owner check
    // of the graph goes through it.
    DeviceOwnerPrompt deviceOwnerPrompt;
    // Ends the app through its own event loop a short while later (an update's hand-off to its
    // supervisor).
    std::function<void()> exitSoon;
};

class AppGraph {
public:
    // ---- The vault family ---------------------------------------------------------------------
    // The vault model's ports and each desk family's. A port left empty gets what the app gives
    // it from elsewhere: the drafts Keychain the model probes is the intake desk's, one
    // device-owner check serves every family, and access requests reach this computer through the
    // device confirmations' identity, registry and relay.
    struct VaultPorts {
        VaultModel::Ports model;
        AgentRequestDesks::Ports requests;
        GroupDesks::Ports groups;
        AssistDesks::Ports assist;
        CustodyDesks::Ports custody;
        std::shared_ptr<DeviceAuthenticationEvaluating> deviceAuthenticator;
    };
    struct Vault {
        std::shared_ptr<VaultModel> model;
        std::shared_ptr<const VaultDeskRouter> desks;  // the router the model was handed
    };
    // Builds the model, every family of desks on it, and attaches their router.
    static Vault vault(VaultPorts ports);

    // Builds the whole graph of a GUI run on this computer's stores, production tool and relay.
    // Nothing is started: the shell starts the runtime, presence, backup checks and update checks.
    explicit AppGraph(AppPorts ports);
    ~AppGraph();
    AppGraph(const AppGraph&) = delete;
    AppGraph& operator=(const AppGraph&) = delete;

    const std::shared_ptr<HumanAccessSession>& session() const { return session_; }
    const std::shared_ptr<VaultModel>& vaultModel() const { return vault_.model; }
    const std::shared_ptr<const VaultDeskRouter>& desks() const { return vault_.desks; }
    const std::shared_ptr<UpdateModel>& updateModel() const { return updateModel_; }
    // Null without a home folder: presence then stays off for this run.
    const std::shared_ptr<PresenceModel>& presenceModel() const { return presenceModel_; }
    // The backup folders of personal recovery, checked once a day and when the Recovery window opens.
    const std::shared_ptr<RecoveryBackupHealthModel>& backupHealth() const { return backupHealth_; }

    // ---- Models a window builds when it opens ---------------------------------------------------
    // Joining a group on the installation's relay and registry; `adoptProfile` takes the ticket's
    // use profile.
    std::shared_ptr<JoinGroupModel> makeJoinGroupModel(std::function<void(const std::optional<UseProfile>&)> adoptProfile) const;
    // An organization's page, which asks the device owner and runs its changes on the main loop.
    std::unique_ptr<OrganizationAdminModel> makeOrganizationModel(const std::string& organizationId) const;
    std::vector<Organization> organizations() const;
    // The Recovery window: its model over this computer's registries, and the ceremonies.
    std::shared_ptr<RecoveryModel> makeRecoveryModel() const;
    std::shared_ptr<PersonalRecoveryControlModel> makeRecoveryCeremony() const;
    // What its Details say a restore brings back, over this computer's operator credentials.
    std::shared_ptr<RecoveryRestoreReachModel> makeRecoveryRestoreReach() const;
    // The operator credentials stored on this computer that a restore leaves behind (source ids),
    // asking the store only whether each one's item exists. Throws when the store cannot say.
    static std::vector<std::string> storedOperatorSourcesLeftBehind();
    // A fresh device-owner check through the shell's password dialog (the Protected Files window's).
    std::shared_ptr<DeviceAuthenticationEvaluating> makeDeviceOwnerCheck() const;
    // The Protected Files window: a model with a recovery model of its own over this computer's
    // stores and the system's operation, and a phrase ceremony of its own. The shell gives the
    // file dialogs and the jobs that run the file work; protectedFiles() is the family function,
    // through which a test builds the same models over its stand-ins.
    struct ProtectedFiles {
        std::shared_ptr<ProtectedFilesModel> model;
        std::shared_ptr<PersonalRecoveryControlModel> phraseCeremony;
    };
    static ProtectedFiles protectedFiles(std::shared_ptr<DeviceAuthenticationEvaluating> owner, std::shared_ptr<MainExecutor> executor,
                                         PersonalRecoveryControlModel::LauncherFactory makeLauncher,
                                         std::shared_ptr<ProtectedFilesJobs> jobs, std::shared_ptr<ProtectedFilesChoosers> choosers);
    ProtectedFiles makeProtectedFiles(std::shared_ptr<ProtectedFilesJobs> jobs, std::shared_ptr<ProtectedFilesChoosers> choosers) const;
    // The recovery helper runs of the app's windows (see AppGraph.cpp).
    static PersonalRecoveryControlModel::LauncherFactory recoveryLauncher();

    // The role of the installation for an operator identity (the test build's override first).
    static AppRole resolveRole(std::string_view operatorEmail);
    // The role for the vault model's operator identity now.
    AppRole currentRole() const;

private:
    AppPorts ports_;
    std::shared_ptr<HumanAccessSession> session_;
    Vault vault_;
    std::shared_ptr<UpdateModel> updateModel_;
    std::shared_ptr<PresenceModel> presenceModel_;
    std::shared_ptr<RecoveryBackupHealthModel> backupHealth_;
};

}  // namespace vantle
