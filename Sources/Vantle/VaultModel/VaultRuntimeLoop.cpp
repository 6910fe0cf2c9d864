#include "Vantle/VaultModel/VaultRuntimeLoop.h"

#include "Vantle/Recovery/RecoveryIsolation.h"
#include "Vantle/VaultModel/AgentBridgeIntake.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantlePlatform/Base/Clock.h"

#include <atomic>
#include <chrono>
#include <utility>

namespace vantle {

std::vector<RuntimeDuty> RuntimeSchedule::startUp(bool hasLoadedCatalog) {
    std::vector<RuntimeDuty> duties;
    if (!hasLoadedCatalog) duties.push_back(RuntimeDuty::catalogStart);
    duties.insert(duties.end(), {RuntimeDuty::auditEntries, RuntimeDuty::resumeAssistGrants, RuntimeDuty::reconcileAssistConnector});
    return duties;
}

std::vector<RuntimeDuty> RuntimeSchedule::pass(std::int64_t tick) {
    std::vector<RuntimeDuty> duties{RuntimeDuty::agentRequests, RuntimeDuty::bulkHandoff};
    if (tick % housekeepingPeriod == 0)
        duties.insert(duties.end(), {RuntimeDuty::auditEntries, RuntimeDuty::assistSessionLog, RuntimeDuty::projectKeyProjects});
    if (tick % relayPeriod == relayPhase) {
        duties.push_back(RuntimeDuty::openRelayRotation);
        // The pending joins keep their tenth-pass cadence, taken at the rotation that covers it.
        if ((tick + relayPeriod - 1) / housekeepingPeriod != (tick - 1) / housekeepingPeriod) duties.push_back(RuntimeDuty::pendingJoins);
        duties.insert(duties.end(), {RuntimeDuty::authRequests, RuntimeDuty::accessRequests, RuntimeDuty::peerSecretEntryRequests,
                                     RuntimeDuty::custodyPairingOffers, RuntimeDuty::outboundAccessResponses,
                                     RuntimeDuty::outboundPeerSecretReplies, RuntimeDuty::closeRelayRotation});
    }
    if (tick % sweepPeriod == sweepPhase) duties.push_back(RuntimeDuty::sweepExpiredAssistGrants);
    if (tick % reconciliationPeriod == reconciliationPhase) duties.push_back(RuntimeDuty::reconcileAssistConnector);
    return duties;
}

namespace {

// The duties that reach the relay: while a recovery isolation lease stands they all stand down.
bool reachesRelay(RuntimeDuty duty) noexcept {
    switch (duty) {
    case RuntimeDuty::openRelayRotation:
    case RuntimeDuty::closeRelayRotation:
    case RuntimeDuty::authRequests:
    case RuntimeDuty::accessRequests:
    case RuntimeDuty::pendingJoins:
    case RuntimeDuty::peerSecretEntryRequests:
    case RuntimeDuty::custodyPairingOffers:
    case RuntimeDuty::outboundAccessResponses:
    case RuntimeDuty::outboundPeerSecretReplies: return true;
    default: return false;
    }
}

}  // namespace

void VaultModelRuntimeDuties::run(RuntimeDuty duty, VaultModel& model, std::function<void()> done) {
    if (reachesRelay(duty) && recoveryIsolationIsActive()) {
        if (done) done();
        return;
    }
    switch (duty) {
    case RuntimeDuty::catalogStart: return model.start(std::move(done));
    case RuntimeDuty::auditEntries: return refreshAuditEntries(model, std::move(done));
    case RuntimeDuty::agentRequests:
        if (ports_.bridgePolls) ports_.bridgePolls->pollAgentRequests(model, Clock::system().now(), true);
        break;
    case RuntimeDuty::bulkHandoff:
        if (ports_.bridgePolls) ports_.bridgePolls->pollBulkHandoff(model, Clock::system().now(), true);
        break;
    case RuntimeDuty::assistSessionLog: model.assistDesk()->refreshSessionLog(); break;
    case RuntimeDuty::projectKeyProjects: return refreshProjectKeys(model, std::move(done));
    case RuntimeDuty::resumeAssistGrants: return model.assistGrantSweep()->resume(std::move(done));
    case RuntimeDuty::authRequests: return model.deviceConfirmationDesk()->poll(std::move(done));
    case RuntimeDuty::accessRequests: return model.accessRequestPoll()->poll(std::move(done));
    case RuntimeDuty::sweepExpiredAssistGrants: return model.assistGrantSweep()->sweep(std::move(done));
    case RuntimeDuty::pendingJoins: return model.pendingJoinsDesk()->poll(std::move(done));
    case RuntimeDuty::peerSecretEntryRequests: return model.peerSecretEntryDesk()->poll(std::move(done));
    case RuntimeDuty::custodyPairingOffers: return model.custodyOfferPoll()->poll(std::move(done));
    case RuntimeDuty::outboundPeerSecretReplies:
        return model.peerSecretReplyPoll()->poll(model.appRole() == AppRole::admin, model.operatorID(), std::move(done));
    case RuntimeDuty::outboundAccessResponses: return model.outboundAccessResponsePoll()->poll(std::move(done));
    case RuntimeDuty::reconcileAssistConnector: return model.assistConnectorDesk()->reconcile(std::move(done));
    case RuntimeDuty::openRelayRotation:
        if (ports_.relayRotation) ports_.relayRotation->open();
        break;
    case RuntimeDuty::closeRelayRotation:
        if (ports_.relayRotation) ports_.relayRotation->close();
        break;
    default: break;  // filled by the parts of the app that own them
    }
    done();
}

bool VaultModelRuntimeDuties::isIdle(VaultModel& model) {
    if (!ports_.watch || !ports_.watch->watching() || !ports_.relayIdle || !ports_.bridgePolls) return false;
    if (model.isBusy() || model.activeAgentRequest()) return false;
    // A bridge that failed is tried again on every pass until it answers.
    const auto& issues = model.runtimeIssues();
    if (issues.contains(std::string(AgentBridgeIntake::agentArea)) || issues.contains(std::string(AgentBridgeIntake::bulkArea)))
        return false;
    return ports_.bridgePolls->holdsNothing() && ports_.relayIdle();
}

void VaultModelRuntimeDuties::setWake(std::function<void()> wake) {
    if (!ports_.watch || !wake) return;
    // One wake waits on the main thread at most: the events of a burst start one pass.
    auto pending = std::make_shared<std::atomic<bool>>(false);
    auto executor = ports_.executor;
    ports_.watch->setObserver([pending, executor, wake = std::move(wake)] {
        if (pending->exchange(true)) return;
        auto run = [pending, wake] {
            pending->store(false);
            wake();
        };
        resumeOnMain(executor, std::move(run));
    });
}

void VaultModelRuntimeDuties::refreshAuditEntries(VaultModel& model, std::function<void()> done) {
    if (!ports_.auditEntries || (ports_.mayHaveAuditEntries && !ports_.mayHaveAuditEntries())) {
        if (!model.auditEntries().empty()) model.setAuditEntries({});
        return done();
    }
    std::weak_ptr<VaultModel> weak = model.weak_from_this();
    auto read = ports_.auditEntries;
    auto executor = ports_.executor;
    auto background = ports_.background ? ports_.background : defaultBackgroundRunner(executor);
    background([weak, read, executor, done = std::move(done)]() mutable {
        std::vector<OperatorAuditEntry> entries;
        try {
            entries = read();
        } catch (...) {
            // An unreadable audit list shows as an empty one; the person has nothing to act on.
        }
        auto resume = [weak, entries = std::move(entries), done = std::move(done)]() mutable {
            // An unchanged list wakes no view.
            if (auto model = weak.lock(); model && model->auditEntries() != entries) model->setAuditEntries(std::move(entries));
            done();
        };
        resumeOnMain(executor, std::move(resume));
    });
}

void VaultModelRuntimeDuties::refreshProjectKeys(VaultModel& model, std::function<void()> done) {
    // An unchanged registry file is not read again: the model holds what it says.
    if (!ports_.projectKeys || ports_.projectKeys->unchangedSinceLastRead()) return done();
    std::weak_ptr<VaultModel> weak = model.weak_from_this();
    auto registry = ports_.projectKeys;
    auto executor = ports_.executor;
    auto background = ports_.background ? ports_.background : defaultBackgroundRunner(executor);
    background([weak, registry, executor, done = std::move(done)]() mutable {
        std::optional<std::vector<ProjectKeyRecord>> records;
        std::string failure;
        try {
            records = registry->projects();
        } catch (...) {
            failure = describe(std::current_exception());
        }
        auto resume = [weak, records = std::move(records), failure = std::move(failure), done = std::move(done)]() mutable {
            if (auto model = weak.lock()) model->applyProjectRegistryRead(std::move(records), failure);
            done();
        };
        resumeOnMain(executor, std::move(resume));
    });
}

namespace {

// The loop's own state, kept alive by the continuations that carry it from duty to duty.
struct RunningLoop : std::enable_shared_from_this<RunningLoop> {
    std::weak_ptr<VaultModel> model;
    std::shared_ptr<VaultRuntimeDuties> duties;
    DelayedRunner sleep;
    std::int64_t tick = 0;
    // Between passes: whether the loop sleeps an idle sleep (which a wake ends), and which sleep
    // is the current one (an ended sleep's timer, when it fires, starts nothing).
    bool idleSleep = false;
    // The idle sleep runs to the next reconciliation, its housekeeping left to the wake.
    bool deepSleep = false;
    bool inPass = false;
    bool wokenDuringPass = false;
    std::uint64_t sleepNumber = 0;

    // Runs duties[index...] one after another, then `then`. `done` may come back at once or later;
    // a second call of the same `done` is ignored, so a duty cannot start its successor twice.
    void runFrom(std::shared_ptr<VaultModel> strong, std::shared_ptr<std::vector<RuntimeDuty>> list, std::size_t index,
                 std::function<void()> then) {
        if (index == list->size()) return then();
        auto self = shared_from_this();
        auto called = std::make_shared<bool>(false);
        VaultModel& target = *strong;
        duties->run((*list)[index], target, [self, strong = std::move(strong), list, index, then = std::move(then), called]() mutable {
            if (*called) return;
            *called = true;
            self->runFrom(std::move(strong), std::move(list), index + 1, std::move(then));
        });
    }

    void begin() {
        auto strong = model.lock();
        if (!strong) return;
        std::weak_ptr<RunningLoop> weak = weak_from_this();
        duties->setWake([weak] {
            if (auto loop = weak.lock()) loop->woken();
        });
        inPass = true;
        auto list = std::make_shared<std::vector<RuntimeDuty>>(RuntimeSchedule::startUp(strong->hasLoadedCatalog()));
        runFrom(std::move(strong), std::move(list), 0, [self = shared_from_this()] { self->runPass(); });
    }

    // A change the duties watch: an idle sleep ends at once; a pass that runs is followed by the
    // usual sleep, not an idle one, so that what changed during it is looked at.
    void woken() {
        if (inPass) {
            wokenDuringPass = true;
            return;
        }
        if (!idleSleep) return;
        idleSleep = false;
        ++sleepNumber;
        // The housekeeping was left to the wake: the pass it runs is the next tenth pass.
        if (deepSleep) {
            const std::int64_t period = RuntimeSchedule::housekeepingPeriod;
            tick = (tick / period + 1) * period - 1;
        }
        deepSleep = false;
        runPass();
    }

    void runPass() {
        auto strong = model.lock();
        if (!strong) return;
        ++tick;
        inPass = true;
        wokenDuringPass = false;
        auto list = std::make_shared<std::vector<RuntimeDuty>>(RuntimeSchedule::pass(tick));
        runFrom(std::move(strong), std::move(list), 0, [self = shared_from_this()] { self->passEnded(); });
    }

    void passEnded() {
        inPass = false;
        std::int64_t passes = 1;
        {
            auto strong = model.lock();
            if (!strong) return;
            // Between passes only the sleep holds the loop; the model is held weakly.
            if (!wokenDuringPass && duties->isIdle(*strong)) {
                const bool deep = duties->housekeepingWatched();
                const std::int64_t period = deep ? RuntimeSchedule::reconciliationPeriod : RuntimeSchedule::housekeepingPeriod;
                const std::int64_t phase = deep ? RuntimeSchedule::reconciliationPhase : 0;
                passes = ((phase - tick % period) % period + period) % period;
                if (passes == 0) passes = period;
                deepSleep = deep && passes > 1;
            } else {
                deepSleep = false;
            }
        }
        // The passes left out count as passed once the sleep is over: the next one is the tenth
        // pass they lead to. A wake before then runs the pass that follows the last one.
        idleSleep = passes > 1;
        const std::uint64_t number = ++sleepNumber;
        sleep(RuntimeSchedule::passPeriod * passes, [self = shared_from_this(), number, passes] {
            if (self->sleepNumber != number) return;
            self->idleSleep = false;
            self->deepSleep = false;
            self->tick += passes - 1;
            self->runPass();
        });
    }
};

}  // namespace

void VaultRuntimeLoop::start(std::weak_ptr<VaultModel> model, std::shared_ptr<VaultRuntimeDuties> duties, DelayedRunner sleep,
                             const std::shared_ptr<MainExecutor>& executor) {
    if (!duties || !sleep) return;
    auto loop = std::make_shared<RunningLoop>();
    loop->model = std::move(model);
    loop->duties = std::move(duties);
    loop->sleep = std::move(sleep);
    resumeOnMain(executor, [loop] { loop->begin(); });
}

}  // namespace vantle
