// The ceremony model over the real runtime and the stand-in relay: two models play the two people;
// the background helper and the main queue run in place, and the 2 s poll turns are fired by hand.

#include "CustodyPairingFixture.h"

#include "Vantle/Groups/CustodyPairingCeremonyModel.h"
#include "VantleDeviceProtocol/ShortAuthenticationString.h"
#include "support/DeviceOwner.h"

#include <chrono>
#include <deque>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using Stage = CustodyPairingCeremonyStage;
using testing::bothVerified;

// One side's model with its hand-driven queues.
struct ModelHarness {
    std::shared_ptr<testing::ScriptedDeviceOwner> owner = std::make_shared<testing::ScriptedDeviceOwner>();
    std::vector<CustodyPairingCeremonyModel::Job> pollTurns;
    std::deque<CustodyPairingCeremonyModel::Job> held;  // background jobs while `holdJobs`
    bool holdJobs = false;
    BridgeDate now = std::chrono::system_clock::now();
    std::shared_ptr<CustodyPairingCeremonyModel> model;

    // The ports capture this harness by address, so it must stay where it was built and outlive
    // every call into the model; copying or moving it would leave the callbacks on the old object.
    // Since the jobs run inside the calling method, whatever the model did is visible as soon as
    // the call returns, unless holdJobs is set.
    ModelHarness(testing::PairingSide& side, std::string project = "payments",
                 DeviceIdentityProtection protection = DeviceIdentityProtection::deviceOnlyFile) {
        owner->approvesAll = true;
        // A copy, so a test can vary the protection for one harness without changing the side's
        // own identity, which the direct runtime calls use.
        LoadedDeviceIdentity identity = side.identity;
        identity.protection = protection;
        model = std::make_shared<CustodyPairingCeremonyModel>(
            std::move(project),
            CustodyPairingCeremonyModel::Ports{side.registry, [identity] { return identity; }, side.store, side.transport, owner,
                                               [this](CustodyPairingCeremonyModel::Job job) {
                                                   if (holdJobs)
                                                       held.push_back(std::move(job));
                                                   else
                                                       job();
                                               },
                                               [](CustodyPairingCeremonyModel::Job job) { job(); },
                                               [this](std::chrono::milliseconds delay, CustodyPairingCeremonyModel::Job job) {
                                                   // A turn is only recorded here, not run, so no test
                                                   // waits two seconds; the delay itself is checked on
                                                   // each request.
                                                   EXPECT_EQ(delay, 2000ms);
                                                   pollTurns.push_back(std::move(job));
                                               },
                                               [this] { return now; }});
    }
    void pollOnce() {
        // Taken out of the member first, because a turn may schedule its successor through
        // pollTurns: looping over the live vector could then invalidate the iterators or run the
        // new turns as well. The clear() gives the moved-from vector a known empty state.
        auto turns = std::move(pollTurns);
        pollTurns.clear();
        for (auto& turn : turns) turn();
    }
};

class CustodyPairingCeremonyModelTest : public testing::CustodyPairingRelayTest {};

TEST_F(CustodyPairingCeremonyModelTest, TwoPeopleCompareTheSameWordsAndBothRegistriesEndVerified) {
    ModelHarness a(*a_), b(*b_);
    // Starting from the agent goes straight to the owner's approval and the offer, without a press
    // on the primary button; the single recorded reason further down proves the one request.
    a.model->beginFromAgent();
    EXPECT_EQ(a.model->phase(), Stage::waitingForOther);
    EXPECT_EQ(a.model->windowTitle(), "Payments \u2014 Confirm devices");
    EXPECT_EQ(a.model->title(), "Waiting for Blake");
    EXPECT_EQ(a.model->statusMessage(), "Offer sent. Waiting for Blake\u2026");
    EXPECT_EQ(a.owner->reasons, std::vector<std::string>{"Start device confirmation for Payments."});

    // B's bootstrap does not yet show the offer that is already on the relay. The poll turn
    // fetches it, and that turn must not raise an approval dialog.
    b.model->bootstrap();
    EXPECT_EQ(b.model->phase(), Stage::readyToStart);
    b.pollOnce();
    ASSERT_EQ(b.model->phase(), Stage::compareWords);
    EXPECT_TRUE(b.owner->reasons.empty()) << "a poll turn never asks the person";
    const CustodyPairingOffer offer = *b.model->pendingOffer();
    // Worked out here from the two public keys and the offer's nonce, apart from either model, so
    // that both windows are held to the same six words and not merely to each other.
    const auto expected = ShortAuthenticationString::words(a_->identity.identity->publicKey(), b_->identity.identity->publicKey(),
                                                           ByteView(offer.pairingNonce), 6);
    EXPECT_EQ(b.model->sasWords(), expected);

    // The primary button's action depends on the stage: here it confirms as the responder, and on
    // A's side further down it finalizes as the initiator.
    b.model->performPrimary();
    EXPECT_EQ(b.model->phase(), Stage::waitingForOther);
    EXPECT_EQ(b.model->statusMessage(), "Confirmation sent. Waiting for them to finalize\u2026");
    EXPECT_EQ(b.owner->reasons, std::vector<std::string>{"Confirm that the six recovery words match Avery."});

    a.pollOnce();
    ASSERT_EQ(a.model->phase(), Stage::finalizeWords);
    EXPECT_EQ(a.model->title(), "Finalize the word check");
    EXPECT_EQ(a.model->sasWords(), expected);
    a.model->performPrimary();
    EXPECT_EQ(a.model->phase(), Stage::completed);
    EXPECT_TRUE(a.model->completed());
    EXPECT_FALSE(a.model->wasDismissed());
    EXPECT_TRUE(bothVerified(a_->group()));
    EXPECT_TRUE(a.model->group() && bothVerified(*a.model->group()));

    // A's finalize marks only A's registry. B stays unverified until its own turn collects the
    // receipt.
    b.pollOnce();
    EXPECT_EQ(b.model->phase(), Stage::completed);
    EXPECT_EQ(b.model->statusMessage(), "Devices confirmed.");
    EXPECT_TRUE(bothVerified(b_->group()));
}

TEST_F(CustodyPairingCeremonyModelTest, WhatEachStartingPointShows) {
    {
        // The registry holds only the project "payments", so "x" matches nothing and the button
        // can do no more than close the window.
        ModelHarness none(*a_, "x");
        none.model->bootstrap();
        EXPECT_EQ(none.model->title(), "No project group found for 'x'.");
        EXPECT_EQ(none.model->bodyText(), "No project group found for 'x'.");
        EXPECT_EQ(none.model->primaryLabel(), "Close");
        none.model->performPrimary();
        EXPECT_TRUE(none.model->wasDismissed());
    }
    {
        // Only the protection differs from a normal start. The refusal comes before the dialog and
        // before the relay: no reason is recorded and nothing is stored.
        ModelHarness fallback(*a_, "payments", DeviceIdentityProtection::fileFallback);
        fallback.model->beginFromAgent();
        EXPECT_EQ(fallback.model->title(), "This computer is not ready for custody. Fix device protection first.");
        EXPECT_TRUE(fallback.owner->reasons.empty());
        EXPECT_EQ(relay_->storedCount(), 0u);
    }
    {
        // Every other device verified, but not this one: nobody to pair with.
        SecretGroup group = a_->group();
        group.parties[1].devices[0].custodyVerifiedAt = testing::custodyWhen;
        a_->registry.upsert(group);
        ModelHarness lonely(*a_);
        lonely.model->bootstrap();
        ASSERT_EQ(lonely.model->phase(), Stage::readyToStart);
        lonely.model->performPrimary();
        EXPECT_EQ(lonely.model->errorMessage(), "This device is not a participant in the custody-pairing ceremony.");
        EXPECT_EQ(lonely.model->phase(), Stage::readyToStart);
    }
    {
        // Builds on the block before, whose upsert already marked Blake's device (parties[1]) in
        // A's registry; marking Avery's (parties[0]) leaves no device unverified. Reordering these
        // two blocks would change what each one tests.
        SecretGroup group = a_->group();
        group.parties[0].devices[0].custodyVerifiedAt = testing::custodyWhen;
        a_->registry.upsert(group);
        ModelHarness ready(*a_);
        ready.model->bootstrap();
        EXPECT_EQ(ready.model->phase(), Stage::alreadyReady);
        EXPECT_EQ(ready.model->title(), "Devices already confirmed");
        EXPECT_EQ(ready.model->primaryLabel(), "Done");
        EXPECT_TRUE(ready.model->completed());
        EXPECT_TRUE(ready.pollTurns.empty()) << "no polling";
        // Closing a ceremony that is already complete does not count as dismissing it, unlike the
        // close in the first block.
        ready.model->dismiss();
        EXPECT_FALSE(ready.model->wasDismissed());
    }
}

TEST_F(CustodyPairingCeremonyModelTest, ChecksAskThePersonOnlyWhenTheyPressAndSilentTurnsShowNoError) {
    ModelHarness a(*a_);
    a.model->beginFromAgent();
    ASSERT_EQ(a.model->phase(), Stage::waitingForOther);
    // Each press asks once more, even though nothing new is on the relay: one request at the start
    // plus two checks makes three.
    a.model->performPrimary();
    a.model->performPrimary();
    EXPECT_EQ(a.owner->reasons.size(), 3u) << "the start and each Check for updates";
    EXPECT_EQ(a.owner->reasons.back(), "Check for Payments device confirmation updates.");
    EXPECT_EQ(a.model->statusMessage(), "No update yet. Blake still needs to open Vantle.");

    relay_->forceAnswer(500);
    a.pollOnce();
    EXPECT_FALSE(a.model->errorMessage()) << "a silent turn's failure is not shown";
    EXPECT_EQ(a.owner->reasons.size(), 3u);
    a.model->performPrimary();
    EXPECT_EQ(a.model->errorMessage(), "The relay returned HTTP 500.");
    // The relay still answers 500 here, so the message goes away because a turn ran, not because
    // it succeeded.
    a.pollOnce();
    EXPECT_FALSE(a.model->errorMessage()) << "the next turn clears it";

    // A refusal at the dialog sends nothing.
    relay_->forceAnswer(std::nullopt);
    a.owner->approvesAll = false;
    // Counts the requests received, not the envelopes stored, so even a request that the relay
    // turned down would show. The number must not move: approval comes before any traffic.
    const std::size_t requests = relay_->requestLines().size();
    a.model->performPrimary();
    EXPECT_EQ(a.model->errorMessage(), "Device authentication did not complete");
    EXPECT_EQ(relay_->requestLines().size(), requests);

    // A run still in flight when the window is dismissed sets no error when it fails.
    a.owner->approvesAll = true;
    relay_->forceAnswer(500);
    // Keeps the job back so the dismissal falls between its start and its end; held.front()() then
    // runs it in place against the forced 500. The failure has to clear the busy state all the
    // same.
    a.holdJobs = true;
    a.model->performPrimary();
    ASSERT_EQ(a.held.size(), 1u);
    EXPECT_TRUE(a.model->isBusy());
    a.model->dismiss();
    a.held.front()();
    EXPECT_FALSE(a.model->errorMessage());
    EXPECT_FALSE(a.model->isBusy());
    EXPECT_TRUE(a.model->wasDismissed());
}

// The receipt's post fails: the window says so and stays on the last step; the next Approve sends
// the stored receipt, byte for byte, and both sides end verified.
TEST_F(CustodyPairingCeremonyModelTest, ALostReceiptLeavesTheInitiatorOnFinalizeUntilItIsSent) {
    ModelHarness a(*a_), b(*b_);
    a.model->beginFromAgent();
    b.model->bootstrap();
    b.pollOnce();
    b.model->performPrimary();
    a.pollOnce();
    ASSERT_EQ(a.model->phase(), Stage::finalizeWords);
    const SecretGroup before = a_->group();

    relay_->forceAnswer(503);
    a.model->performPrimary();
    relay_->forceAnswer(std::nullopt);
    EXPECT_EQ(a.model->errorMessage(), "The relay returned HTTP 503.");
    EXPECT_EQ(a.model->title(), "Finalize the word check");
    EXPECT_EQ(a_->group(), before);

    EXPECT_TRUE(onRelay("custody-pair-receipt-v1").empty());
    a.model->performPrimary();
    EXPECT_EQ(a.model->phase(), Stage::completed);
    ASSERT_EQ(onRelay("custody-pair-receipt-v1").size(), 1u);
    const auto record = a_->store.load<CustodyPairingReceipt>(b.model->pendingOffer()->ceremonyId);
    ASSERT_TRUE(record);
    EXPECT_EQ(CustodyPairingReceipt::decode(payloadOf(onRelay("custody-pair-receipt-v1")[0])), *record);
    b.pollOnce();
    EXPECT_EQ(b.model->phase(), Stage::completed);
    EXPECT_TRUE(bothVerified(a_->group()));
    EXPECT_TRUE(bothVerified(b_->group()));
}

// An offer on file that ran out, or whose pairing has its receipt, is over: it neither holds the
// window in waiting nor shows its words, and "Start pairing" comes back.
TEST_F(CustodyPairingCeremonyModelTest, AnOfferThatRanOutOrHasItsReceiptNoLongerHoldsTheWindow) {
    const auto sent = std::chrono::system_clock::now();
    const CustodyPairingOffer offer = a_->runtime.sendOffer(a_->group(), a_->identity, b_->keyId(), sent);
    ASSERT_EQ(b_->runtime.receiveOffers(b_->group(), b_->identity, sent + 1s).size(), 1u);
    struct Row {
        const char* name;
        testing::PairingSide* side;
        BridgeDate at;
        Stage stage;
    };
    // The end is exclusive: one second before expiresAt the offer still holds the window, and at
    // expiresAt exactly it no longer does. Both people see the same limit, though they differ in
    // what a live offer shows them.
    const std::vector<Row> rows{
        {"the initiator while the offer lives", &*a_, offer.expiresAt - 1s, Stage::waitingForOther},
        {"the responder while the offer lives", &*b_, offer.expiresAt - 1s, Stage::compareWords},
        {"the initiator once it ran out", &*a_, offer.expiresAt, Stage::readyToStart},
        {"the responder once it ran out", &*b_, offer.expiresAt, Stage::readyToStart},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModelHarness side(*row.side);
        // Set after construction and before bootstrap; the clock port reads the member at each
        // call, so the model sees this time.
        side.now = row.at;
        side.model->bootstrap();
        EXPECT_EQ(side.model->phase(), row.stage);
        EXPECT_EQ(side.model->pendingOffer().has_value(), row.stage != Stage::readyToStart);
    }

    // The pairing finishes; then B's row is made unverified again, as when it is added anew.
    b_->runtime.confirm(offer, b_->group(), b_->identity, sent + 2s);
    const auto confirmations = a_->runtime.receiveConfirmations(a_->group(), a_->identity);
    ASSERT_EQ(confirmations.size(), 1u);
    a_->runtime.finalize(confirmations[0], a_->group(), a_->identity, sent + 3s);
    SecretGroup group = a_->group();
    group.parties[1].devices[0].custodyVerifiedAt.reset();
    a_->registry.upsert(group);
    ModelHarness finished(*a_);
    // Ten seconds in, the offer is well inside its life (on its own it would still give
    // waitingForOther), so it is the stored receipt that brings readyToStart back.
    finished.now = sent + 10s;
    finished.model->bootstrap();
    EXPECT_EQ(finished.model->phase(), Stage::readyToStart);
    EXPECT_EQ(finished.model->primaryLabel(), "Start pairing");
}

}  // namespace
}  // namespace vantle
