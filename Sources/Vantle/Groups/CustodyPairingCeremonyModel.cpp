/*
 * Drives one pairing ceremony as a state machine whose phase selects the texts, the button label
 * and the button's action. Slow steps are built on the main thread as Work holding copies of the
 * state, run in the background, and return an Apply that changes the model back on the main
 * thread. run() admits one such step at a time, while the first lookup goes through
 * refreshPhase(). An initiator passes from readyToStart over waitingForOther and finalizeWords to
 * completed; a responder passes from compareWords over waitingForOther to completed. Setting
 * completed_ ends the work, after a dismissal as well.
 */
#include "Vantle/Groups/CustodyPairingCeremonyModel.h"

#include "Vantle/Keychain/DeviceIdentityProtection.h"
#include "VantleDeviceProtocol/CustodyPairingError.h"
#include "Vantle/Groups/GroupsError.h"
#include "VantleDeviceProtocol/GroupCustodyCrypto.h"
#include "VantleDeviceProtocol/ShortAuthenticationString.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace vantle {

namespace {

using Stage = CustodyPairingCeremonyStage;

const std::string confirmedStatus = "Devices confirmed.";

// Both computers must feed in the same values in the same order: initiator key, responder key,
// offer nonce. The responder passes its own key and the initiator passes the key carried by the
// confirmation, so the words agree only when both sides hold the same keys.
std::vector<std::string> ceremonyWords(const CustodyPairingOffer& offer, const DevicePublicKey& responderKey) {
    return ShortAuthenticationString::words(offer.initiatorPublicKey, responderKey, ByteView(offer.pairingNonce),
                                            ShortAuthenticationString::pairingWordCount);
}

bool groupHoldsDevice(const SecretGroup& group, const std::string& keyId) {
    const auto ids = groupDeviceIds(group);
    return std::find(ids.begin(), ids.end(), keyId) != ids.end();
}

// The first party that holds no device with the local key id (the first party when the key id is
// unknown).
std::string otherPartyName(const SecretGroup& group, const std::optional<std::string>& keyId) {
    // With party A holding k1 and party B holding k2, local key k2 skips B and gives A's name. If
    // the parties all hold the local key, or there are none, the neutral text below is used.
    for (const Party& party : group.parties) {
        const bool mine = keyId && std::any_of(party.devices.begin(), party.devices.end(),
                                               [&](const DeviceKeyReference& device) { return device.id == *keyId; });
        if (!mine) return party.displayName;
    }
    return "the other person";
}

// The person's device-owner check; without an authenticator nobody can approve anything.
void askDeviceOwner(const std::shared_ptr<DeviceAuthenticationEvaluating>& authenticator, const std::string& reason) {
    // Only an exception stops the calling step, so a missing authenticator has to throw here,
    // before anything is sent. run() catches it and carries it to the main thread.
    if (!authenticator) throw GroupsError::io("Device authentication is unavailable");
    authenticator->evaluateDeviceOwner(reason);
}

}  // namespace

// runtime_ is built from ports_, not from the moved-from parameter. That relies on ports_ being
// declared before runtime_ in the class, since members are initialized in declaration order.
CustodyPairingCeremonyModel::CustodyPairingCeremonyModel(std::string project, Ports ports)
    : project_(std::move(project)), ports_(std::move(ports)), runtime_(ports_.transport, ports_.pairingStore, ports_.registry) {}

void CustodyPairingCeremonyModel::changed() {
    // Walks a copy of the list, so an observer may call addObserver() without invalidating the
    // loop. One added that way is first called at the next change.
    for (const auto& observer : std::vector(observers_)) observer();
}

void CustodyPairingCeremonyModel::setBlocked(std::string reason) {
    phase_ = Stage::blocked;
    blockedReason_ = std::move(reason);
}

std::string CustodyPairingCeremonyModel::windowTitle() const {
    return (group_ ? group_->displayName : project_) + " \u2014 Confirm devices";
}

std::string CustodyPairingCeremonyModel::title() const {
    switch (phase_) {
    case Stage::loading: return "Checking recovery status\u2026";
    case Stage::blocked: return blockedReason_;
    case Stage::readyToStart: return "Confirm each other\u2019s devices";
    case Stage::waitingForOther: return "Waiting for " + otherPersonName_;
    case Stage::compareWords: return "Compare the six words";
    case Stage::finalizeWords: return "Finalize the word check";
    case Stage::completed: return "Devices confirmed";
    case Stage::alreadyReady: return "Devices already confirmed";
    }
    return {};
}

std::string CustodyPairingCeremonyModel::bodyText() const {
    switch (phase_) {
    case Stage::loading: return "Looking up the project group and this computer\u2019s readiness.";
    case Stage::blocked: return blockedReason_;
    case Stage::readyToStart:
        return "You\u2019re already members of this project. Recovery still needs a short pairing: both of you open Vantle, compare "
               "six words on a call, and confirm they match. This does not move production secrets yet.";
    case Stage::waitingForOther:
        return "A pairing offer was sent. Ask " + otherPersonName_ +
               " to open Vantle \u2014 a window should appear on their screen. You will both see the same six words to compare.";
    case Stage::compareWords: return "Read these words aloud with " + otherPersonName_ + ". Confirm only when both screens match exactly.";
    case Stage::finalizeWords: return "They confirmed the same six words. Finalize only if your screens still match.";
    case Stage::completed: return "Both devices are confirmed for this project. Next you can share the project recovery key from Recovery.";
    case Stage::alreadyReady:
        return "This project\u2019s custodians already completed device confirmation. Open Recovery for the next step.";
    }
    return {};
}

std::string CustodyPairingCeremonyModel::primaryLabel() const {
    switch (phase_) {
    case Stage::loading:
    case Stage::blocked: return "Close";
    case Stage::readyToStart: return "Start pairing";
    case Stage::waitingForOther: return "Check for updates";
    case Stage::compareWords:
    case Stage::finalizeWords: return "Approve";
    case Stage::completed:
    case Stage::alreadyReady: return "Done";
    }
    return "Close";
}

void CustodyPairingCeremonyModel::bootstrap(std::function<void()> done) { open(false, std::move(done)); }

void CustodyPairingCeremonyModel::beginFromAgent(std::function<void()> done) { open(true, std::move(done)); }

// Handles both ways of opening the window; autoStart is the only difference. The weak pointer lets
// the model go away while the lookup is still out, and `done` runs in that case too.
void CustodyPairingCeremonyModel::open(bool autoStart, std::function<void()> done) {
    if (completed_) {
        if (done) done();
        return;
    }
    std::weak_ptr<CustodyPairingCeremonyModel> weak = weak_from_this();
    refreshPhase(autoStart, [weak, done] {
        // Runs after the lookup and, with autoStart, after the step it started has ended. A
        // ceremony that finished or was dismissed by then gets no polling.
        if (auto model = weak.lock(); model && !model->completed_) model->startPolling();
        if (done) done();
    });
}

// The lookup reads files and may wait on the identity lock, so it runs on the background helper.
void CustodyPairingCeremonyModel::refreshPhase(bool autoStart, std::function<void()> done) {
    if (completed_) {
        if (done) done();
        return;
    }
    // Filled by the background job and read on the main thread only after that job has posted its
    // result, so the two never use it at once. It is shared because std::function needs copyable
    // captures.
    struct Found {
        std::optional<SecretGroup> group;
        std::string otherName = "the other person";
        std::optional<std::string> blocked;
        bool failed = false;  // the reason is an error's description
        bool ready = false;
        std::optional<CustodyPairingOffer> offer;
        std::optional<DevicePublicKey> ownKey;
        std::string keyId;
    };
    std::weak_ptr<CustodyPairingCeremonyModel> weak = weak_from_this();
    auto found = std::make_shared<Found>();
    // The job takes copies of the ports and the project instead of the model, whose members belong
    // to the main thread. The weak pointer is merely carried along and is locked only in the
    // posted callback.
    ports_.background([weak, found, project = project_, registry = ports_.registry, identity = ports_.identity, store = ports_.pairingStore,
                       onMain = ports_.onMain, clock = ports_.now, autoStart, done]() mutable {
        try {
            for (const SecretGroup& group : registry.groups()) {
                // The first group with this project name wins; later ones with the same name are
                // not looked at.
                if (group.project == project) {
                    found->group = group;
                    break;
                }
            }
            if (!found->group) {
                found->blocked = "No project group found for '" + project + "'.";
            } else {
                // Loaded only once a group is known, because the call may create an identity, and
                // a project without a group gives no reason for one.
                const LoadedDeviceIdentity loaded = identity();
                found->keyId = localKeyId(loaded);
                found->ownKey = loaded.identity->publicKey();
                found->otherName = otherPartyName(*found->group, found->keyId);
                // The checks run from this computer outward: its protection, its place in the
                // group, then the group's readiness. The first that fails supplies the blocked
                // reason, and stored offers are searched only when none has decided the phase.
                if (!DeviceIdentityProtections::custodyEligible(loaded.protection)) {
                    found->blocked = "This computer is not ready for custody. Fix device protection first.";
                } else if (!groupHoldsDevice(*found->group, found->keyId)) {
                    found->blocked = "This computer is not a registered device on " + found->group->displayName + ".";
                } else if (GroupCustodyCrypto::eligibility(*found->group).ready) {
                    found->ready = true;
                } else {
                    // An offer that ran out or whose pairing has its receipt is over: it must not hold
                    // the window in waiting, or a planted offer could keep this group from pairing.
                    const BridgeDate now = clock();
                    for (const CustodyPairingOffer& offer : store.records<CustodyPairingOffer>()) {
                        // An offer ends at the very moment of expiresAt: with expiresAt 12:00:00
                        // it still counts at 11:59:59 and is skipped at 12:00:00. The first offer
                        // to pass both tests, in the store's order, is used.
                        if (offer.groupId != found->group->id || !(now < offer.expiresAt)) continue;
                        if (!store.load<CustodyPairingReceipt>(offer.ceremonyId)) {
                            found->offer = offer;
                            break;
                        }
                    }
                }
            }
        } catch (const std::exception& error) {
            found->blocked = error.what();
            found->failed = true;
        }
        onMain([weak, found, autoStart, done] {
            auto model = weak.lock();
            // The window may have been dismissed during the lookup. The findings are then
            // discarded, but `done` still runs so that its caller is not left waiting.
            if (!model || model->completed_) {
                if (done) done();
                return;
            }
            CustodyPairingCeremonyModel& m = *model;
            // Applied before the blocked test, so that a blocked window can already show the
            // group's name in its title.
            if (found->group) {
                m.group_ = found->group;
                m.otherPersonName_ = found->otherName;
            }
            if (found->blocked) {
                m.setBlocked(*found->blocked);
                if (found->failed) m.errorMessage_ = *found->blocked;
                m.changed();
                if (done) done();
                return;
            }
            // Marking the model completed here keeps open() from starting to poll a group that has
            // nothing left to confirm.
            if (found->ready) {
                m.phase_ = Stage::alreadyReady;
                m.completed_ = true;
                m.changed();
                if (done) done();
                return;
            }
            if (found->offer) {
                m.pendingOffer_ = found->offer;
                // The key ids decide this computer's role. An offer to the local key makes it the
                // responder, and one from the local key the initiator; an offer between two other
                // devices matches neither test and ends in readyToStart.
                if (found->offer->recipientKeyId == found->keyId) {
                    // ownKey is certain to be set here, because the lookup searches for offers
                    // only after it has loaded the identity.
                    m.sasWords_ = ceremonyWords(*found->offer, *found->ownKey);
                    m.phase_ = Stage::compareWords;
                    m.changed();
                    if (done) done();
                    return;
                }
                if (found->offer->initiatorKeyId == found->keyId) {
                    m.phase_ = Stage::waitingForOther;
                    m.changed();
                    if (autoStart && !m.completed_) {
                        m.run(false, m.checkPending(true), done);
                    } else if (done) {
                        done();
                    }
                    return;
                }
            }
            m.phase_ = Stage::readyToStart;
            m.changed();
            if (autoStart && !m.completed_) {
                m.run(true, m.startPairing(), done);
            } else if (done) {
                done();
            }
        });
    });
}

void CustodyPairingCeremonyModel::startPolling() {
    polling_ = true;
    // A new token retires any earlier chain of turns. If a turn with token 3 is still scheduled,
    // this makes the current token 4, and the old turn returns without checking or scheduling
    // again.
    schedulePollTurn(++pollToken_);
}

void CustodyPairingCeremonyModel::schedulePollTurn(std::uint64_t token) {
    std::weak_ptr<CustodyPairingCeremonyModel> weak = weak_from_this();
    ports_.onMainAfter(pollInterval, [weak, token] {
        auto model = weak.lock();
        if (!model || model->completed_ || !model->polling_ || model->pollToken_ != token) return;
        // The next turn is scheduled from the callback, so checks never pile up and the interval
        // is a pause between them: a check lasting 5 s puts the next about 7 s after its own
        // start. If another run is busy, the callback comes at once and the chain goes on.
        model->run(false, model->checkPending(true), [weak, token] {
            auto current = weak.lock();
            if (current && !current->completed_ && current->polling_ && current->pollToken_ == token) current->schedulePollTurn(token);
        });
    });
}

void CustodyPairingCeremonyModel::run(bool clearStatus, Work work, std::function<void()> done) {
    // A request made during a run is dropped, not queued. Its `done` still runs, which is what
    // keeps the polling chain alive.
    if (completed_ || isBusy_) {
        if (done) done();
        return;
    }
    const std::int64_t generation = runGeneration_;
    isBusy_ = true;
    // An error text lasts only until the next run starts, even a silent one, whereas the status
    // text is cleared only on request.
    errorMessage_.reset();
    if (clearStatus) statusMessage_.reset();
    changed();
    std::weak_ptr<CustodyPairingCeremonyModel> weak = weak_from_this();
    ports_.background([weak, work = std::move(work), onMain = ports_.onMain, generation, clearStatus, done = std::move(done)] {
        Apply apply;
        std::exception_ptr failure;
        // The exception is stored and handed over, since it could not otherwise reach the main
        // thread; one that escaped a std::thread would end the process.
        try {
            apply = work();
        } catch (...) {
            failure = std::current_exception();
        }
        onMain([weak, apply = std::move(apply), failure, generation, clearStatus, done] {
            if (auto model = weak.lock()) {
                // A run that dismiss() detached changes nothing any more.
                if (model->runGeneration_ == generation) {
                    if (failure) {
                        // clearStatus also marks the runs whose errors are shown. The silent
                        // checks pass false, so a relay failure during polling leaves no message.
                        if (!model->completed_ && clearStatus) model->errorMessage_ = describe(failure);
                    } else if (apply) {
                        apply(*model);
                    }
                    model->isBusy_ = false;
                    model->changed();
                }
            }
            // Outside both tests on purpose: the caller hears of the end even when the model is
            // gone or the run was detached.
            if (done) done();
        });
    });
}

void CustodyPairingCeremonyModel::performPrimary(std::function<void()> done) {
    // The completed and alreadyReady phases are set together with completed_, so a press there
    // only runs `done` and does not reach dismiss().
    if (completed_) {
        if (done) done();
        return;
    }
    // The Work is built here on the main thread, so it holds the group, offer and confirmation as
    // they were when the button was pressed.
    switch (phase_) {
    case Stage::loading:
    case Stage::blocked:
    case Stage::completed:
    case Stage::alreadyReady:
        dismiss();
        if (done) done();
        return;
    case Stage::readyToStart: run(true, startPairing(), std::move(done)); return;
    case Stage::waitingForOther: run(true, checkPending(false), std::move(done)); return;
    case Stage::compareWords: run(true, confirmAsResponder(), std::move(done)); return;
    case Stage::finalizeWords: run(true, finalizeAsInitiator(), std::move(done)); return;
    }
}

void CustodyPairingCeremonyModel::dismiss() {
    // With a run of generation 0 in flight, this moves the model to 1 and the run's result is
    // ignored on arrival. Such a run no longer clears isBusy_, which is why it is reset below.
    ++runGeneration_;
    polling_ = false;
    ++pollToken_;
    isBusy_ = false;
    errorMessage_.reset();
    statusMessage_.reset();
    // Judged by the phase, which dismissal leaves as it was: closing a finished ceremony is not a
    // dismissal, closing at any earlier stage is.
    wasDismissed_ = phase_ != Stage::completed && phase_ != Stage::alreadyReady;
    completed_ = true;
    changed();
}

CustodyPairingCeremonyModel::Work CustodyPairingCeremonyModel::startPairing() const {
    return [group = group_, ports = ports_, runtime = runtime_, otherName = otherPersonName_]() -> Apply {
        if (!group) throw CustodyPairingError(CustodyPairingError::Case::invalidOffer);
        const LoadedDeviceIdentity identity = ports.identity();
        const std::string keyId = localKeyId(identity);
        std::optional<std::string> recipient;
        for (const Party& party : group->parties) {
            for (const DeviceKeyReference& device : party.devices) {
                // Takes the first device that is neither this one nor already verified. With k1
                // local, k2 verified and k3 not, the offer goes to k3.
                if (device.id != keyId && !device.custodyPairingVerified()) {
                    recipient = device.id;
                    break;
                }
            }
            if (recipient) break;
        }
        if (!recipient) throw CustodyPairingError(CustodyPairingError::Case::wrongParticipant);
        // Asked only after a recipient is found, so the person is not prompted for a pairing that
        // cannot begin, and before the offer goes out.
        askDeviceOwner(ports.authenticator, "Start device confirmation for " + group->displayName + ".");
        CustodyPairingOffer offer = runtime.sendOffer(*group, identity, *recipient, ports.now());
        return [offer = std::move(offer), otherName](CustodyPairingCeremonyModel& model) {
            // The words and any confirmation from an earlier offer do not belong to the new one,
            // so they are dropped with the change of phase.
            model.pendingOffer_ = offer;
            model.pendingConfirmation_.reset();
            model.sasWords_.clear();
            model.phase_ = Stage::waitingForOther;
            model.statusMessage_ = "Offer sent. Waiting for " + otherName + "\u2026";
        };
    };
}

// Looks for news in order of how far it takes the ceremony for this computer: receipts end it, an
// offer makes it the responder, a confirmation lets the initiator finalize. The first find decides
// the returned change, and the later queries are then not made.
CustodyPairingCeremonyModel::Work CustodyPairingCeremonyModel::checkPending(bool silent) const {
    return [group = group_, ports = ports_, runtime = runtime_, silent, otherName = otherPersonName_]() -> Apply {
        if (!group) throw CustodyPairingError(CustodyPairingError::Case::invalidOffer);
        const LoadedDeviceIdentity identity = ports.identity();
        if (!silent) askDeviceOwner(ports.authenticator, "Check for " + group->displayName + " device confirmation updates.");
        const BridgeDate now = ports.now();
        if (!runtime.receiveReceipts(*group, identity, now).empty()) {
            // The group is read again so that the model shows the registry's present state; if the
            // registry no longer has it, the captured copy stays.
            SecretGroup updated = ports.registry.group(group->id).value_or(*group);
            return [updated = std::move(updated)](CustodyPairingCeremonyModel& model) {
                model.group_ = updated;
                model.phase_ = Stage::completed;
                model.completed_ = true;
                model.statusMessage_ = confirmedStatus;
            };
        }
        const auto offers = runtime.receiveOffers(*group, identity, now);
        if (!offers.empty()) {
            const CustodyPairingOffer offer = offers.front();
            std::vector<std::string> words = ceremonyWords(offer, identity.identity->publicKey());
            return [offer, words = std::move(words)](CustodyPairingCeremonyModel& model) {
                model.pendingOffer_ = offer;
                model.pendingConfirmation_.reset();
                model.sasWords_ = words;
                model.phase_ = Stage::compareWords;
                model.statusMessage_ = "Six words are ready. Confirm only if they match.";
            };
        }
        const auto confirmations = runtime.receiveConfirmations(*group, identity);
        if (!confirmations.empty()) {
            const StoredCustodyPairingConfirmation confirmation = confirmations.front();
            // The confirmation names its ceremony, and the words also need that ceremony's offer.
            // Without a stored offer there is nothing to compare, so the check goes on as if no
            // confirmation had come.
            if (auto offer = ports.pairingStore.load<CustodyPairingOffer>(confirmation.confirmation.ceremonyId)) {
                std::vector<std::string> words = ceremonyWords(*offer, confirmation.confirmation.responderPublicKey);
                return [offer = *offer, confirmation, words = std::move(words)](CustodyPairingCeremonyModel& model) {
                    model.pendingOffer_ = offer;
                    model.pendingConfirmation_ = confirmation;
                    model.sasWords_ = words;
                    model.phase_ = Stage::finalizeWords;
                    model.statusMessage_ = "They confirmed. Finalize if the words still match.";
                };
            }
        }
        if (GroupCustodyCrypto::eligibility(*group).ready) {
            return [](CustodyPairingCeremonyModel& model) {
                model.phase_ = Stage::completed;
                model.completed_ = true;
                model.statusMessage_ = confirmedStatus;
            };
        }
        // Nothing new was found, so the phase stays. The phase test runs when the change is
        // applied, on the main thread, and a silent check leaves the status text alone.
        return [silent, otherName](CustodyPairingCeremonyModel& model) {
            if (!silent && model.phase_ == Stage::waitingForOther)
                model.statusMessage_ = "No update yet. " + otherName + " still needs to open Vantle.";
        };
    };
}

CustodyPairingCeremonyModel::Work CustodyPairingCeremonyModel::confirmAsResponder() const {
    return [group = group_, offer = pendingOffer_, ports = ports_, runtime = runtime_, otherName = otherPersonName_]() -> Apply {
        if (!group || !offer) throw CustodyPairingError(CustodyPairingError::Case::invalidOffer);
        const LoadedDeviceIdentity identity = ports.identity();
        // Only the device the offer names may confirm it. This is tested before the person is
        // asked, and nothing is sent until they have approved.
        if (offer->recipientKeyId != localKeyId(identity)) throw CustodyPairingError(CustodyPairingError::Case::wrongParticipant);
        askDeviceOwner(ports.authenticator, "Confirm that the six recovery words match " + otherName + ".");
        runtime.confirm(*offer, *group, identity, ports.now());
        // The responder is not finished yet. It returns to waitingForOther, and a later
        // checkPending() completes the model once the initiator's receipt arrives.
        return [](CustodyPairingCeremonyModel& model) {
            model.statusMessage_ = "Confirmation sent. Waiting for them to finalize\u2026";
            model.phase_ = Stage::waitingForOther;
            model.sasWords_.clear();
        };
    };
}

CustodyPairingCeremonyModel::Work CustodyPairingCeremonyModel::finalizeAsInitiator() const {
    // The captured confirmation is the one whose words were on the screen at the press, so the
    // approval applies to exactly that pairing.
    return [group = group_, confirmation = pendingConfirmation_, ports = ports_, runtime = runtime_]() -> Apply {
        if (!group || !confirmation) throw CustodyPairingError(CustodyPairingError::Case::invalidConfirmation);
        const LoadedDeviceIdentity identity = ports.identity();
        askDeviceOwner(ports.authenticator, "Finalize device confirmation for " + group->displayName + ".");
        // The pairing is finalized once this returns; an error thrown by it leaves the model in
        // finalizeWords, where the person can approve again.
        runtime.finalize(*confirmation, *group, identity, ports.now());
        // A failed read after completion only keeps the group as it was.
        SecretGroup updated = *group;
        try {
            updated = ports.registry.group(group->id).value_or(*group);
        } catch (const std::exception&) {
        }
        return [updated = std::move(updated)](CustodyPairingCeremonyModel& model) {
            model.pendingOffer_.reset();
            model.pendingConfirmation_.reset();
            model.sasWords_.clear();
            model.phase_ = Stage::completed;
            model.completed_ = true;
            model.statusMessage_ = confirmedStatus;
            model.group_ = updated;
        };
    };
}

}  // namespace vantle
