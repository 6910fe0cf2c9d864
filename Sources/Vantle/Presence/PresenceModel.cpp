#include "Vantle/Presence/PresenceModel.h"

#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Presence/MachineConnection.h"
#include "Vantle/Presence/PeerHealthCollector.h"
#include "Vantle/Presence/PresenceObservationLedger.h"
#include "Vantle/Presence/PresenceRuntime.h"
#include "VantlePlatform/Base/BootClockSleep.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Base/Clock.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

namespace vantle {

namespace {

std::string describeCurrent() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Presence failed";
    }
}

}  // namespace

// What the background half of a tick hands the main thread: how far steps 1 to 11 came, and,
// after a failure, the failure path's own reads.
struct PresenceModel::TickOutcome {
    std::optional<LoadedDeviceIdentity> identity;
    std::optional<std::set<std::string>> seenNonces;
    std::optional<std::vector<PresenceDeviceObservation>> observations;
    std::optional<std::vector<SecretGroup>> groups;
    std::optional<std::string> error;
    std::optional<LoadedDeviceIdentity> retryIdentity;
    std::optional<std::vector<SecretGroup>> retryGroups;
};

PresenceModel::Ports PresenceModel::appPorts(std::shared_ptr<PresenceRuntime> runtime, std::shared_ptr<DeviceIdentityStore> deviceStore,
                                             std::shared_ptr<PresenceObservationLedger> ledger, std::shared_ptr<MainExecutor> executor,
                                             std::shared_ptr<UserDefaults> defaults, std::function<AppRole()> resolveRole) {
    Ports ports;
    ports.loadIdentity = [deviceStore] { return deviceStore->loadOrCreateWithProtection(); };
    ports.healthTokens = [](BridgeDate now) {
        const std::filesystem::path bundle = Locations::mainBundlePath();
        DeviceIdentityStore store(bundle);
        return PeerHealthCollector::collect(now, AssistGrantStore(), bundle, store).capabilityTokens();
    };
    ports.exchange = [runtime](const DeviceIdentity& device, bool appearOnline, bool voiceReceiveEnabled, bool shouldSendKeyCards,
                               std::set<std::string>& seenNonces, const std::vector<std::string>& healthTokens, BridgeDate now) {
        return runtime->tick(device, appearOnline, voiceReceiveEnabled, shouldSendKeyCards, seenNonces, healthTokens, now);
    };
    ports.mergeLedger = [ledger](const std::vector<PresenceDeviceObservation>& observations, BridgeDate now) {
        return ledger->merge(observations, now);
    };
    ports.groups = [runtime] { return runtime->registry().groups(); };
    ports.mayHaveGroups = [runtime] {
        try {
            return runtime->registry().hasFile();
        } catch (const std::exception&) {
            return true;  // the full tick reads the registry and reports what fails
        }
    };
    ports.now = [] { return Clock::system().now(); };
    // One thread a tick: ticks are rare (every 20 s and on a refresh) and each waits on the relay.
    ports.background = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
    ports.delayed = [executor](std::chrono::milliseconds delay, std::function<void()> task) {
        std::thread([executor, delay, task = std::move(task)]() mutable {
            sleepOnBootClock(delay);
            if (executor) executor->post(std::move(task));
        }).detach();
    };
    ports.executor = std::move(executor);
    ports.defaults = std::move(defaults);
    ports.resolveRole = std::move(resolveRole);
    return ports;
}

PresenceModel::PresenceModel(Ports ports, bool seedIsConnected) : ports_(std::move(ports)), isConnected_(seedIsConnected) {
    if (ports_.defaults) {
        try {
            // A stored off stays off; only a key holding nothing at all counts as absent.
            appearOnline_ = ports_.defaults->boolean(appearOnlineKey).value_or(true);
        } catch (const std::exception&) {
        }
        try {
            voiceReceiveEnabled_ = ports_.defaults->boolean(voiceReceiveKey).value_or(false);
        } catch (const std::exception&) {
        }
    }
    if (ports_.resolveRole) appRole_ = ports_.resolveRole();
}

void PresenceModel::changed() {
    for (const auto& observer : observers_) observer();
}

void PresenceModel::writeFlag(std::string_view key, bool value) {
    if (!ports_.defaults) return;
    try {
        ports_.defaults->setBoolean(key, value);
    } catch (const std::exception&) {
        // The switch still holds for this run.
    }
}

void PresenceModel::setAppearOnline(bool on) {
    appearOnline_ = on;
    changed();
    writeFlag(appearOnlineKey, appearOnline_);
}

void PresenceModel::setVoiceReceiveEnabled(bool on) {
    voiceReceiveEnabled_ = on;
    changed();
    writeFlag(voiceReceiveKey, voiceReceiveEnabled_);
}

void PresenceModel::setAppRole(AppRole role) {
    appRole_ = role;
    changed();
}

std::vector<PresencePartyRow> PresenceModel::operatorRows() const {
    std::vector<PresencePartyRow> others;
    for (const PresencePartyRow& row : rows_) {
        if (!row.isLocal) others.push_back(row);
    }
    return others;
}

std::vector<PresenceModel::Group> PresenceModel::operatorGroups() const {
    std::vector<Group> groups;
    for (const PresencePartyRow& row : rows_) {
        if (row.isLocal) continue;
        const bool listed = std::any_of(groups.begin(), groups.end(), [&](const Group& group) { return group.id == row.groupId; });
        if (!listed) groups.push_back({row.groupId, row.groupDisplayName, row.project});
    }
    return groups;
}

std::vector<PresencePartyRow> PresenceModel::operatorRows(std::string_view groupId) const {
    std::vector<PresencePartyRow> rows;
    for (const PresencePartyRow& row : rows_) {
        if (!row.isLocal && row.groupId == groupId) rows.push_back(row);
    }
    return rows;
}

void PresenceModel::start() {
    if (loop_) return;
    if (!groupsWatched_ && ports_.watchGroups) {
        std::weak_ptr<PresenceModel> weak = weak_from_this();
        groupsWatched_ = ports_.watchGroups([weak] {
            if (auto self = weak.lock()) self->groupsMayHaveChanged();
        });
    }
    loop_ = std::make_shared<Loop>();
    runLoop(loop_);
}

void PresenceModel::cancelLoop() {
    if (!loop_) return;
    const std::shared_ptr<Loop> loop = std::move(loop_);
    loop_.reset();
    loop->cancelled = true;
    if (!loop->sleeping) return;
    // A sleeping loop wakes at once for its last tick; the timer that was due later finds its
    // wait taken and does nothing.
    loop->sleeping = false;
    loop->waitsForGroups = false;
    ++loop->wait;
    std::weak_ptr<PresenceModel> weak = weak_from_this();
    auto wake = [weak, loop] {
        if (auto self = weak.lock()) self->runLoop(loop);
    };
    if (ports_.executor) {
        ports_.executor->post(std::move(wake));
    } else {
        wake();
    }
}

void PresenceModel::runLoop(const std::shared_ptr<Loop>& loop) {
    std::weak_ptr<PresenceModel> weak = weak_from_this();
    tick([weak, loop] {
        if (loop->cancelled) return;
        if (auto self = weak.lock()) self->sleep(loop);
    });
}

void PresenceModel::sleep(const std::shared_ptr<Loop>& loop) {
    loop->sleeping = true;
    const std::uint64_t wait = ++loop->wait;
    // No one to exchange presence with, and the registry's change will say when there is.
    loop->waitsForGroups = groupsWatched_ && withoutGroups_;
    const auto period = loop->waitsForGroups ? std::chrono::duration_cast<std::chrono::milliseconds>(groupWaitPeriod)
                                             : std::chrono::duration_cast<std::chrono::milliseconds>(tickPeriod);
    std::weak_ptr<PresenceModel> weak = weak_from_this();
    ports_.delayed(period, [weak, loop, wait] {
        if (loop->wait != wait || !loop->sleeping) return;
        loop->sleeping = false;
        // The loop holds the model weakly: a model that is gone ends it.
        if (auto self = weak.lock()) self->runLoop(loop);
    });
}

void PresenceModel::groupsMayHaveChanged() {
    // Only a loop asleep for want of a group: one on its period keeps it.
    if (!loop_ || !loop_->sleeping || !loop_->waitsForGroups) return;
    const std::shared_ptr<Loop> loop = loop_;
    loop->sleeping = false;
    loop->waitsForGroups = false;
    ++loop->wait;
    runLoop(loop);
}

void PresenceModel::tick(std::function<void()> done) {
    // Each tick waits on the relay on a thread of its own: started side by side, refreshes against
    // a relay that does not answer would pile up threads and connections.
    if (ticking_) {
        if (done) joined_.push_back(std::move(done));
        return;
    }
    withoutGroups_ = ports_.mayHaveGroups && !ports_.mayHaveGroups();
    // A refresh that finds a group puts a loop asleep for want of one back on its period.
    if (!withoutGroups_ && loop_ && loop_->sleeping && loop_->waitsForGroups) sleep(loop_);
    if (withoutGroups_) {
        applyWithoutGroups();
        if (done) done();
        return;
    }
    ticking_ = true;
    const BridgeDate startedAt = ports_.now();
    const bool keyCardsDue = !lastKeyCardAt_ || startedAt - *lastKeyCardAt_ >= keyCardPeriod;
    std::set<std::string> nonces = seenNonces_;
    const bool appearOnline = appearOnline_;
    const bool voiceReceiveEnabled = voiceReceiveEnabled_;
    std::shared_ptr<PresenceModel> self = shared_from_this();

    // A runner that could not start the work (no thread to be had) leaves no tick running.
    try {
        runTick(self, keyCardsDue, std::move(nonces), appearOnline, voiceReceiveEnabled, startedAt, std::move(done));
    } catch (...) {
        ticking_ = false;
        throw;
    }
}

void PresenceModel::runTick(const std::shared_ptr<PresenceModel>& self, bool keyCardsDue, std::set<std::string> nonces, bool appearOnline,
                            bool voiceReceiveEnabled, BridgeDate startedAt, std::function<void()> done) {
    ports_.background([self, keyCardsDue, nonces = std::move(nonces), appearOnline, voiceReceiveEnabled, startedAt,
                       done = std::move(done)]() mutable {
        const Ports& ports = self->ports_;
        TickOutcome outcome;
        try {
            outcome.identity = ports.loadIdentity();
            const BridgeDate now = ports.now();
            std::vector<std::string> tokens;
            try {
                tokens = ports.healthTokens(now);
            } catch (const std::exception&) {
                // Health facts are reported, never assumed: no report rather than a guessed one.
            }
            std::vector<PresenceDeviceObservation> heard =
                ports.exchange(*outcome.identity->identity, appearOnline, voiceReceiveEnabled, keyCardsDue, nonces, tokens, ports.now());
            outcome.seenNonces = std::move(nonces);
            try {
                outcome.observations = ports.mergeLedger(heard, ports.now());
            } catch (const std::exception&) {
                // The ledger only shares what others heard; this tick's own observations stand.
                outcome.observations = std::move(heard);
            }
            outcome.groups = ports.groups();
        } catch (...) {
            outcome.error = describeCurrent();
            try {
                outcome.retryIdentity = ports.loadIdentity();
                outcome.retryGroups = ports.groups();
            } catch (...) {
            }
        }
        auto apply = [self, outcome = std::move(outcome), keyCardsDue, startedAt, done = std::move(done)] {
            self->ticking_ = false;
            std::vector<std::function<void()>> joined = std::move(self->joined_);
            self->joined_.clear();
            self->apply(outcome, keyCardsDue, startedAt);
            if (done) done();
            for (const auto& waiting : joined) waiting();
        };
        if (ports.executor) {
            ports.executor->post(std::move(apply));
        } else {
            apply();
        }
    });
}

void PresenceModel::apply(const TickOutcome& outcome, bool keyCardsDue, BridgeDate) {
    // Steps 6 to 10: what the exchange brought is kept even when a later step failed.
    if (outcome.seenNonces) {
        seenNonces_ = *outcome.seenNonces;
        if (keyCardsDue && appearOnline_) lastKeyCardAt_ = ports_.now();
    }
    if (outcome.observations) {
        for (const PresenceDeviceObservation& observation : *outcome.observations) {
            const std::string key = observation.groupId + ":" + observation.deviceKeyId;
            auto found = observations_.find(key);
            if (found != observations_.end() && found->second.lastSeenAt >= observation.lastSeenAt) continue;
            observations_.insert_or_assign(key, observation);
        }
        const BridgeDate now = ports_.now();
        std::erase_if(observations_, [&](const auto& entry) { return now - entry.second.lastSeenAt > observationRetention; });
    }

    if (!outcome.error && outcome.identity && outcome.groups) {
        const std::string localKeyId = outcome.identity->identity->publicKey().keyID();
        recomputeRows(*outcome.groups, localKeyId);
        refreshConnection(outcome.groups, outcome.identity->wasCreated ? std::nullopt : std::optional<std::string>(localKeyId));
        lastTickAt_ = ports_.now();
        lastError_.reset();
        changed();
        return;
    }

    // The failure path: rows keep following the clock from what was heard before, so a peer
    // falls to offline 45 s after its last heartbeat even while the relay is out of reach.
    lastError_ = outcome.error.value_or("Presence failed");
    std::optional<std::string> localKeyId;
    if (outcome.retryIdentity) localKeyId = outcome.retryIdentity->identity->publicKey().keyID();
    if (localKeyId && outcome.retryGroups) recomputeRows(*outcome.retryGroups, *localKeyId);
    const bool created = outcome.retryIdentity && outcome.retryIdentity->wasCreated;
    refreshConnection(outcome.retryGroups, created ? std::nullopt : localKeyId);
    changed();
}

void PresenceModel::applyWithoutGroups() {
    rows_.clear();
    connectedProjectNames_.clear();
    const bool wasConnected = isConnected_;
    isConnected_ = false;
    lastTickAt_ = ports_.now();
    lastError_.reset();
    changed();
    // The stored answer changes only when this one does: an idle app writes nothing.
    if (!wasConnected || !ports_.defaults) return;
    ports_.background([defaults = ports_.defaults] {
        try {
            defaults->setBoolean(MachineConnection::isConnectedDefaultsKey, false);
        } catch (const std::exception&) {
        }
    });
}

void PresenceModel::recomputeRows(const std::vector<SecretGroup>& groups, const std::string& localKeyId) {
    std::vector<PresenceDeviceObservation> heard;
    heard.reserve(observations_.size());
    for (const auto& entry : observations_) heard.push_back(entry.second);
    rows_ = PresenceAggregation::rows(groups, localKeyId, appearOnline_, voiceReceiveEnabled_, heard, ports_.now());
}

void PresenceModel::refreshConnection(const std::optional<std::vector<SecretGroup>>& groups, const std::optional<std::string>& deviceKey) {
    // In the run that created the identity, no group can list this device yet: what is stored
    // from an earlier identity is left alone rather than overwritten with a false "no".
    if (!groups || !deviceKey) return;
    const bool connected = MachineConnection::isConnected(*groups, *deviceKey);
    std::vector<std::string> names = MachineConnection::projectNames(*groups, *deviceKey);
    if (connected != isConnected_) isConnected_ = connected;
    if (names != connectedProjectNames_) connectedProjectNames_ = std::move(names);
    // The defaults file is written whole and synced: that waits on the disk, so it is done off
    // the main thread. Ticks are 20 s apart, so writes of two ticks do not race in practice, and
    // the file's own lock orders them if they do.
    if (!ports_.defaults) return;
    ports_.background([defaults = ports_.defaults, connected] {
        try {
            defaults->setBoolean(MachineConnection::isConnectedDefaultsKey, connected);
        } catch (const std::exception&) {
        }
    });
}

}  // namespace vantle
