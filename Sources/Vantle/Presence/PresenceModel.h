#pragma once

// The tray app's model of presence, on the main thread for the life of the app. It runs the
// presence loop (one exchange every 20 s on the boot clock, which publishes this computer's
// heartbeat, health and, when due, key cards, and collects the peers' heartbeats), keeps the
// newest observation of each peer device in memory merged with the shared ledger, turns them into
// one row per party of every group, holds the two presence switches and the role, and publishes
// whether this computer belongs to a group.
//
// A tick's blocking steps (the identity load, the health collection, the exchange, the ledger
// merge and the registry reads) run through the background runner; their results are applied
// here, on the main thread, in one step, so the main thread never waits for a file or the relay.
// Observers are told after every change of an observable property.

#include "Vantle/Keychain/LoadedDeviceIdentity.h"
#include "VantleAgentProtocol/AppRole.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantleRelayProtocol/PresenceAggregation.h"
#include "VantlePlatform/Process/MainExecutor.h"
#include "VantlePlatform/Session/UserDefaults.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace vantle {

class PresenceRuntime;
class PresenceObservationLedger;
class DeviceIdentityStore;

class PresenceModel : public std::enable_shared_from_this<PresenceModel> {
public:
    static constexpr std::chrono::seconds tickPeriod{20};
    // The sleep of a loop that waits for the group registry's change: a watch that was lost (its
    // folder moved away) delays the first group's presence by no more than this.
    static constexpr std::chrono::minutes groupWaitPeriod{10};
    static constexpr std::chrono::seconds keyCardPeriod{60};
    static constexpr std::chrono::seconds observationRetention{450};
    static constexpr std::string_view appearOnlineKey = "presence.appearOnline";
    static constexpr std::string_view voiceReceiveKey = "presence.voiceReceiveEnabled";

    // What a tick reads and sends, each a blocking call the background runner carries.
    struct Ports {
        std::function<LoadedDeviceIdentity()> loadIdentity;
        std::function<std::vector<std::string>(BridgeDate now)> healthTokens;
        std::function<std::vector<PresenceDeviceObservation>(const DeviceIdentity& device, bool appearOnline, bool voiceReceiveEnabled,
                                                             bool shouldSendKeyCards, std::set<std::string>& seenNonces,
                                                             const std::vector<std::string>& healthTokens, BridgeDate now)>
            exchange;
        std::function<std::vector<PresenceDeviceObservation>(const std::vector<PresenceDeviceObservation>&, BridgeDate now)> mergeLedger;
        std::function<std::vector<SecretGroup>()> groups;
        // A cheap look whether any group may be stored. False: the tick asks nobody and loads
        // nothing, as there is no one to exchange presence with. Unset: every tick does it all.
        std::function<bool()> mayHaveGroups;
        std::function<BridgeDate()> now;
        // Runs blocking work off the main thread; its continuation is posted to the executor.
        std::function<void(std::function<void()>)> background;
        // Runs a task on the main thread after a delay on the boot clock.
        std::function<void(std::chrono::milliseconds, std::function<void()>)> delayed;
        // Calls `wake` on the main thread after each change of the group registry's folder, and
        // answers true, when a watch can tell it; then a loop whose tick found no group sleeps
        // until that wake (or groupWaitPeriod). Unset, or false: the loop ticks every 20 s.
        std::function<bool(std::function<void()> wake)> watchGroups;
        std::shared_ptr<MainExecutor> executor;
        // The user's standard defaults; none keeps the switches in memory only.
        std::shared_ptr<UserDefaults> defaults;
        std::function<AppRole()> resolveRole;
    };

    // The app's ports: the runtime and the ledger given, the identity from the store, the health
    // from the collector, threads for the background and the boot clock for the sleeps.
    static Ports appPorts(std::shared_ptr<PresenceRuntime> runtime, std::shared_ptr<DeviceIdentityStore> deviceStore,
                          std::shared_ptr<PresenceObservationLedger> ledger, std::shared_ptr<MainExecutor> executor,
                          std::shared_ptr<UserDefaults> defaults, std::function<AppRole()> resolveRole);

    PresenceModel(Ports ports, bool seedIsConnected);

    // ---- Observable state ---------------------------------------------------------------------
    bool appearOnline() const noexcept { return appearOnline_; }
    void setAppearOnline(bool on);
    bool voiceReceiveEnabled() const noexcept { return voiceReceiveEnabled_; }
    void setVoiceReceiveEnabled(bool on);
    AppRole appRole() const noexcept { return appRole_; }
    void setAppRole(AppRole role);
    const std::vector<PresencePartyRow>& rows() const noexcept { return rows_; }
    const std::optional<BridgeDate>& lastTickAt() const noexcept { return lastTickAt_; }
    const std::optional<std::string>& lastError() const noexcept { return lastError_; }
    bool isConnected() const noexcept { return isConnected_; }
    const std::vector<std::string>& connectedProjectNames() const noexcept { return connectedProjectNames_; }

    // Told after each change of the state above, on the main thread, in the order added.
    void addObserver(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

    // ---- Derived ------------------------------------------------------------------------------
    struct Group {
        std::string id;
        std::string name;
        std::string project;
        friend bool operator==(const Group&, const Group&) = default;
    };
    // The rows of the other parties, in row order.
    std::vector<PresencePartyRow> operatorRows() const;
    // One entry per group among operatorRows, in the order of each group's first row.
    std::vector<Group> operatorGroups() const;
    std::vector<PresencePartyRow> operatorRows(std::string_view groupId) const;

    // ---- The loop -----------------------------------------------------------------------------
    // Starts the loop unless one runs: the first tick at once, then one every 20 s after the last
    // one ended; while no group is stored and the registry is watched, the next tick waits for a
    // change of the registry instead.
    void start();
    // The recovery flow's pause: the running loop is cancelled (a loop sleeping is woken for one
    // last tick; a loop inside a tick ends after it) and forgotten, so start() begins a new one.
    void cancelLoop();
    bool isLoopRunning() const noexcept { return static_cast<bool>(loop_); }

    // One exchange, applied when it ends; `done` runs on the main thread afterwards. Never fails:
    // every failure ends in lastError. One tick runs at a time: a tick asked for while one runs
    // (a refresh during the loop's tick, or during a refresh that waits on a stalled relay) joins
    // it, and its `done` runs when that one ends.
    void tick(std::function<void()> done = {});

    // Memory of the last key cards, for tests and the recovery flow's view.
    const std::optional<BridgeDate>& lastKeyCardAt() const noexcept { return lastKeyCardAt_; }
    std::size_t observationCount() const noexcept { return observations_.size(); }

private:
    struct Loop {
        bool cancelled = false;
        bool sleeping = false;
        // Asleep for a change of the group registry (or groupWaitPeriod).
        bool waitsForGroups = false;
        std::uint64_t wait = 0;
    };
    struct TickOutcome;

    void runLoop(const std::shared_ptr<Loop>& loop);
    void runTick(const std::shared_ptr<PresenceModel>& self, bool keyCardsDue, std::set<std::string> nonces, bool appearOnline,
                 bool voiceReceiveEnabled, BridgeDate startedAt, std::function<void()> done);
    void sleep(const std::shared_ptr<Loop>& loop);
    // A change of the group registry: a loop asleep without a group ticks at once.
    void groupsMayHaveChanged();
    // A tick with no group stored: no rows, not connected.
    void applyWithoutGroups();
    void apply(const TickOutcome& outcome, bool keyCardsDue, BridgeDate startedAt);
    void recomputeRows(const std::vector<SecretGroup>& groups, const std::string& localKeyId);
    void refreshConnection(const std::optional<std::vector<SecretGroup>>& groups, const std::optional<std::string>& deviceKey);
    void writeFlag(std::string_view key, bool value);
    void changed();

    Ports ports_;
    bool appearOnline_ = true;
    bool voiceReceiveEnabled_ = false;
    AppRole appRole_ = AppRole::member;
    std::vector<PresencePartyRow> rows_;
    std::optional<BridgeDate> lastTickAt_;
    std::optional<std::string> lastError_;
    bool isConnected_ = false;
    std::vector<std::string> connectedProjectNames_;
    std::shared_ptr<Loop> loop_;
    // The registry is watched (watchGroups answered true), and the last tick found no group.
    bool groupsWatched_ = false;
    bool withoutGroups_ = false;
    bool ticking_ = false;
    std::vector<std::function<void()>> joined_;
    std::map<std::string, PresenceDeviceObservation> observations_;
    std::set<std::string> seenNonces_;
    std::optional<BridgeDate> lastKeyCardAt_;
    std::vector<std::function<void()>> observers_;
};

}  // namespace vantle
