#pragma once

// One custody pairing ceremony of a project on this computer, as its window shows it: the phase
// worked out from the group registry, this device's identity and the stored pairing records; the
// one primary action that fits the phase; the six words; and a relay check every 2 s while the
// window is open. The computer that starts pairing is the initiator; one that finds an offer to
// its own key is the responder. Of the stored offers, only one of the group that has not run out
// and has no stored receipt stands for a pairing under way; any other is over and no longer holds
// the window in waiting (or a stale or planted offer would keep "Start pairing" away for good).
//
// Main thread only. Every operation runs one at a time through run(): the person's device-owner
// check and the relay calls go to the background helper, and their result is applied back on the
// main thread. Operations the person starts ask for the device-owner check first (Start pairing,
// each Check for updates, each Approve); the silent checks (polling turns, the agent start's
// check) never ask and never show their errors. dismiss() ends the model's work and detaches a
// run still in flight (run generation): its result no longer changes anything.

#include "Vantle/Groups/CustodyPairingRuntime.h"
#include "Vantle/Groups/CustodyPairingStore.h"
#include "Vantle/Keychain/LoadedDeviceIdentity.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantlePlatform/Session/DeviceAuthenticationEvaluating.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

enum class CustodyPairingCeremonyStage {
    blocked,  // the ceremony cannot go on here; blockedReason() says why
    loading,
    readyToStart,
    waitingForOther,  // an offer or a confirmation is out; the other computer has to act
    compareWords,     // responder: the words show and this computer may confirm
    finalizeWords,    // initiator: the responder confirmed; this computer may finalize
    completed,        // finished while this model was open
    alreadyReady,     // the group was ready when the phase was first worked out
};

class CustodyPairingCeremonyModel : public std::enable_shared_from_this<CustodyPairingCeremonyModel> {
public:
    using Job = std::function<void()>;
    struct Ports {
        GroupRegistry registry;
        // This device's identity, made when there is none (DeviceIdentityStore's
        // loadOrCreateWithProtection); called on the background helper.
        std::function<LoadedDeviceIdentity()> identity;
        CustodyPairingStore pairingStore;
        std::shared_ptr<CustodyPairingTransporting> transport;
        std::shared_ptr<DeviceAuthenticationEvaluating> authenticator;
        // Runs a job off the main thread.
        std::function<void(Job)> background;
        // Runs a job on the main thread, now or after a delay.
        std::function<void(Job)> onMain;
        std::function<void(std::chrono::milliseconds, Job)> onMainAfter;
        std::function<BridgeDate()> now;
    };

    static constexpr std::chrono::milliseconds pollInterval{2000};

    CustodyPairingCeremonyModel(std::string project, Ports ports);

    // Called on the main thread after any published value changed.
    void addObserver(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

    // Works out the phase and starts polling unless completed; `done` runs when the phase is known.
    void bootstrap(std::function<void()> done = {});
    // The same, and starts pairing (or makes one silent check of an offer on file) by itself;
    // `done` runs when that has ended.
    void beginFromAgent(std::function<void()> done = {});
    // The primary button; `done` runs when its work has ended.
    void performPrimary(std::function<void()> done = {});
    void dismiss();

    const std::string& project() const { return project_; }
    const std::optional<SecretGroup>& group() const { return group_; }
    CustodyPairingCeremonyStage phase() const { return phase_; }
    const std::string& blockedReason() const { return blockedReason_; }
    const std::vector<std::string>& sasWords() const { return sasWords_; }
    const std::optional<std::string>& statusMessage() const { return statusMessage_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    bool isBusy() const { return isBusy_; }
    const std::string& otherPersonName() const { return otherPersonName_; }
    bool completed() const { return completed_; }
    bool wasDismissed() const { return wasDismissed_; }
    bool isPolling() const { return polling_; }
    const std::optional<CustodyPairingOffer>& pendingOffer() const { return pendingOffer_; }

    std::string windowTitle() const;
    std::string title() const;
    std::string bodyText() const;
    std::string primaryLabel() const;

private:
    // What a background job hands back: the changes to make on the main thread.
    using Apply = std::function<void(CustodyPairingCeremonyModel&)>;
    using Work = std::function<Apply()>;

    void changed();
    // Works out the phase, starting pairing by itself with `autoStart`, then polls unless completed.
    void open(bool autoStart, std::function<void()> done);
    void refreshPhase(bool autoStart, std::function<void()> done);
    void startPolling();
    void schedulePollTurn(std::uint64_t token);
    void run(bool clearStatus, Work work, std::function<void()> done);
    Work startPairing() const;
    Work checkPending(bool silent) const;
    Work confirmAsResponder() const;
    Work finalizeAsInitiator() const;
    void setBlocked(std::string reason);

    std::string project_;
    Ports ports_;
    CustodyPairingRuntime runtime_;
    std::vector<std::function<void()>> observers_;

    std::optional<SecretGroup> group_;
    CustodyPairingCeremonyStage phase_ = CustodyPairingCeremonyStage::loading;
    std::string blockedReason_;
    std::vector<std::string> sasWords_;
    std::optional<std::string> statusMessage_;
    std::optional<std::string> errorMessage_;
    bool isBusy_ = false;
    std::string otherPersonName_ = "the other person";
    bool completed_ = false;
    bool wasDismissed_ = false;
    std::optional<CustodyPairingOffer> pendingOffer_;
    std::optional<StoredCustodyPairingConfirmation> pendingConfirmation_;
    bool polling_ = false;
    std::uint64_t pollToken_ = 0;
    std::int64_t runGeneration_ = 0;
};

}  // namespace vantle
