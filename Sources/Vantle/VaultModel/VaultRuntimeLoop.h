#pragma once

// The vault runtime loop of the menu-bar app: start-up work, then one pass every 0.5 s for the
// life of the process. Every pass polls the agent bridge and the bulk-handoff bridge, then raises
// the pass number `tick` (the first pass is tick 1); every tenth pass does the housekeeping; every
// fourth pass (tick modulo 4 is 1) runs the relay rotation, in which each relay desk and poll
// looks at the mailbox once and each group's listing is fetched once for all of them; the
// expired assist grants are swept when tick modulo 60 is 30 and the assist connector is reconciled
// when tick modulo 1200 is 600.
//
// The loop holds no policy. Its schedule is a pure function of the pass number, and the duties are
// run by a VaultRuntimeDuties, each one finished before the next starts: a duty that waits for the
// relay, a store lock or the production tool does that work off the main thread and hands `done`
// back on it, so the main thread never waits. The next pass is slept 0.5 s after the last duty of a
// pass ends, so a slow duty lengthens its pass and passes never overlap; missed passes are not made
// up. Between passes the loop holds the model weakly: a model that is gone ends it.
//
// An idle app sleeps: after a pass that leaves the duties idle (nothing claimed or open, no group,
// nothing they look at unwatched), the passes up to the next tenth pass are left out (their ticks
// counted as passed, none of them would have done anything) and the loop sleeps until that pass.
// A wake of the duties (a change in a watched folder) ends that sleep: the pass after the last one
// runs at once. A wake during a pass, or duties that are not idle, keep the 0.5 s cadence.
//
// Where the watch also covers the folders the housekeeping reads (the operator audit, the assist
// session log, the project-key registry), an idle app has nothing to look at on a timer but the
// assist connector's reconciliation: it sleeps to the next pass that reconciles (every 10
// minutes), and a wake ends that sleep with the next tenth pass, housekeeping included, at once.
// What no watch can tell stays on the clock: the expired assist grants' sweep and the relay
// rotation, which an idle app (no group, no request of its own waiting) does not need.

#include "Vantle/Intake/DeskHost.h"
#include "Vantle/Relay/RelayListingCycle.h"
#include "Vantle/VaultModel/ProjectKeyRegistry.h"
#include "Vantle/VaultModel/RequestBridgePolls.h"
#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Files/FolderWatch.h"
#include "VantlePlatform/Process/MainExecutor.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vantle {

class VaultModel;

enum class RuntimeDuty {
    catalogStart,
    auditEntries,
    resumeAssistGrants,
    reconcileAssistConnector,
    agentRequests,
    bulkHandoff,
    assistSessionLog,
    projectKeyProjects,
    pendingJoins,
    authRequests,
    accessRequests,
    peerSecretEntryRequests,
    custodyPairingOffers,
    outboundAccessResponses,
    outboundPeerSecretReplies,
    sweepExpiredAssistGrants,
    openRelayRotation,
    closeRelayRotation,
};

constexpr auto enumNames(RuntimeDuty) {
    return std::to_array<EnumName<RuntimeDuty>>({
        {RuntimeDuty::catalogStart, "catalog-start"},
        {RuntimeDuty::auditEntries, "audit-entries"},
        {RuntimeDuty::resumeAssistGrants, "resume-assist-grants"},
        {RuntimeDuty::reconcileAssistConnector, "reconcile-assist-connector"},
        {RuntimeDuty::agentRequests, "agent-requests"},
        {RuntimeDuty::bulkHandoff, "bulk-handoff"},
        {RuntimeDuty::assistSessionLog, "assist-session-log"},
        {RuntimeDuty::projectKeyProjects, "project-key-projects"},
        {RuntimeDuty::pendingJoins, "pending-joins"},
        {RuntimeDuty::authRequests, "auth-requests"},
        {RuntimeDuty::accessRequests, "access-requests"},
        {RuntimeDuty::peerSecretEntryRequests, "peer-secret-entry-requests"},
        {RuntimeDuty::custodyPairingOffers, "custody-pairing-offers"},
        {RuntimeDuty::outboundAccessResponses, "outbound-access-responses"},
        {RuntimeDuty::outboundPeerSecretReplies, "outbound-peer-secret-replies"},
        {RuntimeDuty::sweepExpiredAssistGrants, "sweep-expired-assist-grants"},
        {RuntimeDuty::openRelayRotation, "open-relay-rotation"},
        {RuntimeDuty::closeRelayRotation, "close-relay-rotation"},
    });
}

namespace RuntimeSchedule {
// The sleep after the last duty of a pass, on the boot clock.
inline constexpr std::chrono::milliseconds passPeriod{500};
inline constexpr std::int64_t housekeepingPeriod = 10;
inline constexpr std::int64_t relayPeriod = 4;
inline constexpr std::int64_t relayPhase = 1;
inline constexpr std::int64_t sweepPeriod = 60;
inline constexpr std::int64_t sweepPhase = 30;
inline constexpr std::int64_t reconciliationPeriod = 1200;
inline constexpr std::int64_t reconciliationPhase = 600;

// Before the first pass: the catalog start (only while no catalog is loaded), the operator audit
// list, the grant resume and one connector reconciliation.
std::vector<RuntimeDuty> startUp(bool hasLoadedCatalog);
// The duties of pass `tick` (from 1), in order: the two bridge polls, the housekeeping, the relay
// rotation, the sweep and the reconciliation where they fall. The rotation runs, between its
// opening and its closing, the pending joins when a tenth pass falls within the next four
// (tick to tick + 3; each tenth pass falls in exactly one rotation), then the device
// confirmations, the access requests, the peer secret-entry requests, the custody pairing offers,
// the answers to this computer's access requests and the replies to its peer requests. Each of
// them runs once every four passes and no later than in a schedule of one relay slot a pass.
std::vector<RuntimeDuty> pass(std::int64_t tick);
}  // namespace RuntimeSchedule

// Runs one duty for the model. `done` is called once, on the main thread, when the duty has
// finished, whatever its outcome: no duty reports an error to the loop, each records its own.
class VaultRuntimeDuties {
public:
    virtual ~VaultRuntimeDuties() = default;
    virtual void run(RuntimeDuty duty, VaultModel& model, std::function<void()> done) = 0;
    // True when no pass before the next tenth pass would find anything to do that a wake would
    // not announce first. The default keeps every pass.
    virtual bool isIdle(VaultModel&) { return false; }
    // True when the wake also announces every change the housekeeping would read, so that an
    // idle loop need not look on the tenth pass. The default keeps the tenth pass.
    virtual bool housekeepingWatched() const { return false; }
    // Where the duties announce a change a pass should look at; called once, when the loop begins.
    // `wake` is called on the main thread.
    virtual void setWake(std::function<void()>) {}
};

// The duties of the app, on the model's own operations.
class VaultModelRuntimeDuties final : public VaultRuntimeDuties {
public:
    struct Ports {
        // The operator audit list, read off the main thread; a read that fails gives an empty list.
        std::function<std::vector<OperatorAuditEntry>()> auditEntries;
        // A cheap look whether there is a list to read; false gives the empty list at once.
        std::function<bool()> mayHaveAuditEntries;
        std::shared_ptr<RequestBridgePolls> bridgePolls;
        // The project-key registry, read off the main thread; none reads nothing.
        std::shared_ptr<ProjectKeyRegistry> projectKeys;
        BackgroundRunner background;
        std::shared_ptr<MainExecutor> executor;
        // The rotation the desks' relay clients share; none lists once per desk.
        std::shared_ptr<RelayListingCycle> relayRotation = nullptr;
        // The folders the bridge polls read (their requests and cancellations); none keeps every pass.
        std::shared_ptr<FolderWatch> watch = nullptr;
        // The watch also covers every folder the housekeeping reads.
        bool housekeepingWatched = false;
        // True when no relay duty has anything to look for: no group, no request of this
        // computer's own waiting for an answer. None keeps every pass.
        std::function<bool()> relayIdle;
    };
    explicit VaultModelRuntimeDuties(Ports ports) : ports_(std::move(ports)) {}
    void run(RuntimeDuty duty, VaultModel& model, std::function<void()> done) override;
    // Idle while the watch holds, the bridges hold nothing, the model is not busy and shows no
    // bridge issue, and the relay duties are idle.
    bool isIdle(VaultModel& model) override;
    bool housekeepingWatched() const override { return ports_.housekeepingWatched && ports_.watch && ports_.watch->watching(); }
    void setWake(std::function<void()> wake) override;

private:
    void refreshAuditEntries(VaultModel& model, std::function<void()> done);
    void refreshProjectKeys(VaultModel& model, std::function<void()> done);
    Ports ports_;
};

namespace VaultRuntimeLoop {
// Posts the loop to the main executor (run in place without one). When it begins it takes the
// model from `model`; a model released by then starts nothing. `sleep` runs a task on the main
// thread after a delay.
void start(std::weak_ptr<VaultModel> model, std::shared_ptr<VaultRuntimeDuties> duties, DelayedRunner sleep,
           const std::shared_ptr<MainExecutor>& executor);
}  // namespace VaultRuntimeLoop

}  // namespace vantle
