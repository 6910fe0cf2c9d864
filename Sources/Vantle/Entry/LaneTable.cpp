#include "Vantle/Browser/BrowserCredentialLane.h"
#include "Vantle/Entry/LaneTable.h"

#include "Vantle/Assist/AssistCutLane.h"
#include "Vantle/Assist/AssistKeyLane.h"
#include "Vantle/Assist/AssistLaunchAgent.h"
#include "Vantle/Assist/AssistReprovisionLane.h"
#include "Vantle/Assist/AssistRevocation.h"
#include "Vantle/Assist/AssistTunnelDaemon.h"
#include "Vantle/AssistLanes/AssistStatusLane.h"
#include "Vantle/AssistLanes/AssistSweepLane.h"
#include "Vantle/Bulk/BulkHandoffJournalLane.h"
#include "Vantle/Bulk/BulkHandoffPlanLane.h"
#include "Vantle/CodeIdentity/PrivateCodeVerificationLane.h"
#include "Vantle/DeviceRequests/PeerSecretEntryLane.h"
#include "Vantle/DeviceRequests/RequestAccessLane.h"
#include "Vantle/DeviceRequests/RequestAuthLane.h"
#include "Vantle/Diagnostics/DiagnosticsLane.h"
#include "Vantle/Groups/DeviceContinuityLane.h"
#include "Vantle/Groups/GroupLane.h"
#include "Vantle/Groups/GroupPairLane.h"
#include "Vantle/Groups/InviteLane.h"
#include "Vantle/InfrastructureControl/InfrastructureControlLane.h"
#include "Vantle/InfrastructureControl/OperatorReleaseSigning.h"
#include "Vantle/Recovery/Phrase/PhraseLanes.h"
#include "Vantle/ProtectedFiles/PhraseFolderLane.h"
#include "Vantle/Projects/OrganizationLane.h"
#include "Vantle/Projects/ProjectKeysBatchIngestLane.h"
#include "Vantle/Projects/ProjectKeysLanes.h"
#include "Vantle/Operator/Credentials/CredentialRegisterLane.h"
#include "Vantle/Operator/Incidents/IncidentRegisterLanes.h"
#include "Vantle/Projects/ProjectLifecycleLane.h"
#include "Vantle/Operator/Credentials/OperatorExecLane.h"
#include "Vantle/Operator/Credentials/OperatorIngestLane.h"
#include "Vantle/Operator/Credentials/OperatorInventoryLane.h"
#include "Vantle/Operator/Credentials/OperatorProveLane.h"
#include "Vantle/Operator/Credentials/OperatorReadLane.h"
#include "Vantle/Operator/Transfer/OperatorTransferLane.h"
#include "Vantle/Presence/DaemonRelayPass.h"
#include "Vantle/Presence/PeerStatusLane.h"
#include "Vantle/Presence/PresenceLane.h"
#include "Vantle/Recovery/Lanes/RecoveryReconciliationStatusLane.h"
#include "Vantle/Recovery/Lanes/RecoveryRestoreLane.h"
#include "Vantle/Recovery/Lanes/RecoveryStatusLanes.h"
#include "Vantle/Update/PrivateUpdateSupervisor.h"
#include "Vantle/Entry/GUIInstanceOwnership.h"
#include "Vantle/KeychainMigration/PrivateClassicKeychainMigration.h"
#include "Vantle/KeychainMigration/PrivateKeychainMigrationBridge.h"
#include "Vantle/Update/PrivateLegacyBootstrap.h"
#include "Vantle/UpdateLanes/BackgroundUpdateLane.h"
#include "Vantle/UpdateLanes/FleetStatusLane.h"

#include <algorithm>

namespace vantle::LaneTable {

namespace {

using enum LanePhase;

// The background update lane holds the user's one GUI lock from its decision until the process
// ends, so a tray app started meanwhile finds it busy and leaves the update to this run.
int runBackgroundUpdate(const std::vector<std::string>&) {
    static std::unique_ptr<GUIInstanceOwnership> held;
    return BackgroundUpdateLane::run([] {
        try {
            held = GUIInstanceOwnership::acquire(GUIInstanceOwnership::applicationLockFilePath());
            return BackgroundUpdateLane::LockOutcome::held;
        } catch (const GUIInstanceOwnership::OwnershipError& error) {
            if (error.kind() == GUIInstanceOwnership::OwnershipError::Case::alreadyOwned) return BackgroundUpdateLane::LockOutcome::busy;
        } catch (...) {
        }
        return BackgroundUpdateLane::LockOutcome::failed;
    });
}

// Only lanes whose code exists have rows; every other flag gets the unknown-lane answer.
std::vector<LaneRow> table() {
    return {
        // The private install and code-identity machinery.
        {.flags = {"--private-bundle-tree-digest"}, .phase = beforeMigrations, .run = PrivateCodeVerificationLane::bundleTreeDigest},
        // Served by the Keychain migration bridge and the legacy bootstrap.
        {.flags = {PrivateLegacyBootstrap::preflightFlag, PrivateLegacyBootstrap::bootstrapFlag},
         .phase = beforeMigrations,
         .run = PrivateLegacyBootstrap::lane},
        {.flags = {PrivateKeychainMigrationBridge::flag}, .phase = beforeMigrations, .run = PrivateKeychainMigrationBridge::lane},
        {.flags = {PrivateUpdateSupervisor::legacyFlag}, .phase = beforeMigrations, .run = PrivateUpdateSupervisor::legacyLane},
        // The one-time move of the items an earlier build kept in the home.
        {.flags = {PrivateClassicKeychainMigration::flag}, .phase = beforeMigrations, .run = PrivateClassicKeychainMigration::lane},
        // The update supervisor, run from the installed app by the hand-off of an update.
        {.flags = {PrivateUpdateSupervisor::flag}, .phase = beforeMigrations, .run = PrivateUpdateSupervisor::lane},
        {.flags = {"--verify-private-running-main"}, .phase = beforeMigrations, .run = PrivateCodeVerificationLane::verifyRunningMain},
        {.flags = {"--verify-private-code-signing-trust"},
         .phase = beforeMigrations,
         .run = PrivateCodeVerificationLane::verifySigningTrust},
        {.flags = {"--verify-private-app"}, .phase = beforeMigrations, .run = PrivateCodeVerificationLane::verifyApp},

        // Whether recovery isolation is still in force once the start-up has reconciled it: before
        // the companion tool refresh, which a lease in force must not wait on. It answers its own
        // usage error (status 64).
        {.flags = {RecoveryReconciliationStatusLane::flag}, .phase = afterReconciliation, .run = RecoveryReconciliationStatusLane::run},

        // The command-line lanes.
        {.flags = {"--diagnostics"}, .phase = afterMigrations, .run = DiagnosticsLane::run, .usage = DiagnosticsLane::usageMessage},
        {.flags = {ProjectKeysLanes::readFlag},
         .phase = afterMigrations,
         .run = ProjectKeysLanes::read,
         .usage = ProjectKeysLanes::readUsage,
         .asksNoDeviceOwner = true},
        {.flags = {ProjectKeysLanes::ingestFlag},
         .phase = afterMigrations,
         .run = ProjectKeysLanes::ingest,
         .usage = ProjectKeysLanes::ingestUsage},
        {.flags = {ProjectKeysBatchIngestLane::flag},
         .phase = afterMigrations,
         .run = ProjectKeysBatchIngestLane::run,
         .usage = ProjectKeysBatchIngestLane::usage},
        {.flags = {ProjectKeysLanes::listFlag},
         .phase = afterMigrations,
         .run = ProjectKeysLanes::list,
         .usage = ProjectKeysLanes::listUsage},
        // The operator credential lanes.
        // The read takes any second word as a name, and the ingest names the option it does not
        // know: neither answers an unknown option with its usage line.
        {.flags = {OperatorReadLane::flag}, .phase = afterMigrations, .run = OperatorReadLane::run, .asksNoDeviceOwner = true},
        {.flags = {OperatorInventoryLane::flag},
         .phase = afterMigrations,
         .run = OperatorInventoryLane::run,
         .usage = OperatorInventoryLane::usageMessage},
        {.flags = {OperatorIngestLane::flag}, .phase = afterMigrations, .run = OperatorIngestLane::run},
        // The transfer answers its own usage error (status 64) with its usage line.
        {.flags = {OperatorTransferLane::flag}, .phase = afterMigrations, .run = OperatorTransferLane::run},
        // The exec lane's standard output is its command's: it writes its usage and errors to
        // standard error itself.
        {.flags = {OperatorExecLane::flag}, .phase = afterMigrations, .run = OperatorExecLane::run},
        // The prove lane answers its own usage error (status 64) and says its verdict in its status.
        {.flags = {OperatorProveLane::flag}, .phase = afterMigrations, .run = OperatorProveLane::run},
        // The infrastructure-control identity on the TPM; each lane answers its own usage error.
        {.flags = {InfrastructureControlLane::authorizeFlag, InfrastructureControlLane::initializeFlag,
                   InfrastructureControlLane::publicKeyFlag, InfrastructureControlLane::proveFlag,
                   InfrastructureControlLane::recoveryPlanFlag, InfrastructureControlLane::statusFlag},
         .phase = afterMigrations,
         .run = InfrastructureControlLane::run},
        // The release manifest signed with the release-signing credential; its own usage errors.
        {.flags = {OperatorReleaseSigningLane::flag}, .phase = afterMigrations, .run = OperatorReleaseSigningLane::run},
        // The incident lanes: the register's reads, which ask nobody; then the lanes that write it:
        // the mutate lane answers its grammar errors
        // with status 64, the plan and ceremony lanes every error with 1 (the plan lane reads no
        // argument after its flag); the ceremony lane shows its review window on this thread.
        {.flags = {CredentialRegisterLane::incidentReadFlag}, .phase = afterMigrations, .run = CredentialRegisterLane::read},
        {.flags = {CredentialRegisterLane::incidentMutateFlag}, .phase = afterMigrations, .run = CredentialRegisterLane::mutate},
        {.flags = {CredentialRegisterLane::incidentPlanFlag}, .phase = afterMigrations, .run = CredentialRegisterLane::applyPlan},
        {.flags = {CredentialRegisterLane::incidentCeremonyFlag}, .phase = afterMigrations, .run = CredentialRegisterLane::applyCeremony},
        // The credential lanes answer every error, their usage included, with their error document
        // and status 1; each flag matches only itself.
        {.flags = {CredentialRegisterLane::fingerprintFlag}, .phase = afterMigrations, .run = CredentialRegisterLane::fingerprint},
        {.flags = {CredentialRegisterLane::compareFlag}, .phase = afterMigrations, .run = CredentialRegisterLane::compare},
        {.flags = {CredentialRegisterLane::identifyFlag}, .phase = afterMigrations, .run = CredentialRegisterLane::identify},
        {.flags = {CredentialRegisterLane::identifyPlanFlag}, .phase = afterMigrations, .run = CredentialRegisterLane::identifyPlan},
        {.flags = {CredentialRegisterLane::probesTrustFlag}, .phase = afterMigrations, .run = CredentialRegisterLane::probesTrust},
        {.flags = {CredentialRegisterLane::probesRevokeFlag}, .phase = afterMigrations, .run = CredentialRegisterLane::probesRevoke},
        {.flags = {CredentialRegisterLane::probeScopeFlag}, .phase = afterMigrations, .run = CredentialRegisterLane::probeScope},
        // The browser connector lanes answer every error, their usage included, with their error
        // document and status 1, but for the envelope lane's usage (status 64).
        {.flags = {BrowserCredentialLane::trustFlag}, .phase = afterMigrations, .run = BrowserCredentialLane::trust},
        {.flags = {BrowserCredentialLane::revokeFlag}, .phase = afterMigrations, .run = BrowserCredentialLane::revoke},
        {.flags = {BrowserCredentialLane::envelopeFlag}, .phase = afterMigrations, .run = BrowserCredentialLane::envelope},
        {.flags = {BrowserCredentialLane::captureFlag}, .phase = afterMigrations, .run = BrowserCredentialLane::capture},
        {.flags = {BrowserCredentialLane::operatorCaptureFlag}, .phase = afterMigrations, .run = BrowserCredentialLane::operatorCapture},
        {.flags = {BrowserCredentialLane::captureIssuerFlag}, .phase = afterMigrations, .run = BrowserCredentialLane::captureIssuer},
        // The groups' lanes. The continuity lane answers every error, its usage included, with
        // its own document and status 1.
        {.flags = {DeviceContinuityLane::flag}, .phase = afterMigrations, .run = DeviceContinuityLane::run},
        // The bulk plan lane answers every error with its own document: 64 for an empty or unparsable
        // plan, 65 for a plan refused whole, 1 otherwise; it reads no argument after its flag.
        {.flags = {BulkHandoffPlanLane::flag}, .phase = afterMigrations, .run = BulkHandoffPlanLane::run},
        // The bulk journal lane (`bulk status`, `bulk cancel`) asks nobody and answers its grammar
        // errors with status 64, an unknown plan with 65.
        {.flags = {BulkHandoffJournalLane::flag}, .phase = afterMigrations, .run = BulkHandoffJournalLane::run},
        // The group lanes answer their own usage and grammar errors (status 64).
        {.flags = {GroupLane::createFlag}, .phase = afterMigrations, .run = GroupLane::create},
        {.flags = {GroupLane::listFlag}, .phase = afterMigrations, .run = GroupLane::list},
        {.flags = {GroupLane::statusFlag}, .phase = afterMigrations, .run = GroupLane::status},
        {.flags = {GroupLane::retireDeviceFlag}, .phase = afterMigrations, .run = GroupLane::retireDevice},
        // The organization lanes, then the project lifecycle lanes: each answers its own usage
        // errors (status 64).
        {.flags = {OrganizationLane::listFlag, OrganizationLane::statusFlag, OrganizationLane::renameFlag, OrganizationLane::identifyFlag,
                   OrganizationLane::retireFlag, OrganizationLane::restoreFlag, OrganizationLane::deleteFlag, OrganizationLane::promoteFlag,
                   OrganizationLane::demoteFlag},
         .phase = afterMigrations,
         .run = OrganizationLane::run},
        {.flags = {ProjectLifecycleLane::listFlag, ProjectLifecycleLane::renameFlag, ProjectLifecycleLane::identifierFlag,
                   ProjectLifecycleLane::retireFlag, ProjectLifecycleLane::restoreFlag, ProjectLifecycleLane::deleteFlag},
         .phase = afterMigrations,
         .run = ProjectLifecycleLane::run},
        // The Recovery Phrase lanes: each answers its own usage errors (status 64).
        {.flags = {PhraseCreateLane::flag}, .phase = afterMigrations, .run = PhraseCreateLane::run},
        {.flags = {PhraseStatusLane::flag}, .phase = afterMigrations, .run = PhraseStatusLane::run},
        {.flags = {PhraseReceiptLane::flag}, .phase = afterMigrations, .run = PhraseReceiptLane::run},
        {.flags = {PhraseReceiveLane::flag}, .phase = afterMigrations, .run = PhraseReceiveLane::run},
        {.flags = {PhraseRecipientLane::flag}, .phase = afterMigrations, .run = PhraseRecipientLane::run},
        {.flags = {PhraseFolderLane::encryptFlag, PhraseFolderLane::decryptFlag}, .phase = afterMigrations, .run = PhraseFolderLane::run},
        // The derive lane keeps standard output for the key: it writes its errors to standard error.
        {.flags = {PurposeKeyLane::flag}, .phase = afterMigrations, .run = PurposeKeyLane::run},
        // The pair ceremony shows its window in a process of its own; its usage errors are 64.
        {.flags = {GroupPairLane::flag}, .phase = afterMigrations, .run = GroupPairLane::run},
        // The invite lane and, after it, the request-auth lane: each answers its own grammar errors
        // (status 64).
        {.flags = {InviteLane::flag}, .phase = afterMigrations, .run = InviteLane::run},
        {.flags = {RequestAuthLane::flag}, .phase = afterMigrations, .run = RequestAuthLane::run},
        // Presence answers its own usage error (status 64).
        {.flags = {PresenceLane::flag}, .phase = afterMigrations, .run = PresenceLane::run},
        // Peer status answers its own usage error (status 64).
        {.flags = {PeerStatusLane::flag}, .phase = afterMigrations, .run = PeerStatusLane::run},
        // The update lanes that run without the tray app; neither reads an argument after its flag.
        {.flags = {BackgroundUpdateLane::flag}, .phase = afterMigrations, .run = runBackgroundUpdate},
        {.flags = {FleetStatusLane::flag}, .phase = afterMigrations, .run = FleetStatusLane::run},
        // The assist tunnel daemon (its relay pass put together with presence), and the supervisor
        // that keeps it running where no user manager does: neither returns to the dispatcher but
        // on SIGTERM.
        {.flags = {AssistTunnelDaemonLane::flag}, .phase = afterMigrations, .run = DaemonRelayPass::runDaemonLane},
        {.flags = {AssistLaunchAgent::supervisorFlag}, .phase = afterMigrations, .run = AssistLaunchAgent::runSupervisor},
        // The device-to-device requests: after the request-auth lane's place, before request-access.
        // Peer secret entry answers its own usage and grammar errors (status 64).
        {.flags = {PeerSecretEntryLane::requestFlag}, .phase = afterMigrations, .run = PeerSecretEntryLane::request},
        {.flags = {PeerSecretEntryLane::statusFlag}, .phase = afterMigrations, .run = PeerSecretEntryLane::status},
        // Request-access, the last of them, answers its own grammar errors (status 64).
        {.flags = {RequestAccessLane::flag}, .phase = afterMigrations, .run = RequestAccessLane::run},
        // The recovery lanes, in the order status, restore-plan, rehearsal, restore: each answers its
        // own usage error (status 64).
        {.flags = {RecoveryStatusLane::flag}, .phase = afterMigrations, .run = RecoveryStatusLane::run},
        {.flags = {RecoveryRestorePlanLane::flag}, .phase = afterMigrations, .run = RecoveryRestorePlanLane::run},
        {.flags = {RecoveryRehearsalLane::flag}, .phase = afterMigrations, .run = RecoveryRehearsalLane::run},
        {.flags = {RecoveryRestoreLane::flag}, .phase = afterMigrations, .run = RecoveryRestoreLane::run},
        // The assist lanes, in the order status, revoke-all, sweep, reprovision, key, cut. The cut
        // answers its own usage error (status 64); reprovision reads only --confirm; revoke-all and
        // key refuse no option they do not know; status and sweep ignore the words they do not know.
        {.flags = {AssistStatusLane::flag}, .phase = afterMigrations, .run = AssistStatusLane::run},
        {.flags = {AssistRevokeAllLane::flag}, .phase = afterMigrations, .run = AssistRevokeAllLane::run},
        {.flags = {AssistSweepLane::flag}, .phase = afterMigrations, .run = AssistSweepLane::run},
        {.flags = {AssistReprovisionLane::flag}, .phase = afterMigrations, .run = AssistReprovisionLane::run},
        {.flags = {AssistKeyLane::flag}, .phase = afterMigrations, .run = AssistKeyLane::run},
        {.flags = {AssistCutLane::flag}, .phase = afterMigrations, .run = AssistCutLane::run},
    };
}

}  // namespace

const std::vector<LaneRow>& rows() {
    static const std::vector<LaneRow> lanes = table();
    return lanes;
}

const LaneRow* find(LanePhase phase, const std::vector<std::string>& arguments) {
    if (arguments.empty()) return nullptr;
    for (const LaneRow& row : rows())
        if (row.phase == phase && std::find(row.flags.begin(), row.flags.end(), arguments.front()) != row.flags.end()) return &row;
    return nullptr;
}

std::optional<int> dispatch(LanePhase phase, const std::vector<std::string>& arguments) {
    const LaneRow* row = find(phase, arguments);
    if (row == nullptr) return std::nullopt;
    return row->run(arguments);
}

}  // namespace vantle::LaneTable
