/*
 * Drives the helper's connection from both ends inside one process: the test writes and reads
 * frames as the app while the helper's calls run against real pipes. Where a helper call waits for
 * the app's answer, the app's side runs on a second thread that is joined before the final checks.
 * The tests pin down which messages a purpose permits, that a run ends with one completion, and
 * that a refused call leaves the pipes as they were.
 */
#include "VantleRecoveryHelper/RecoveryHelperProcessConnection.h"
#include "VantleRecoveryHelper/RecoveryHelperProcessError.h"
#include "support/RecoveryHelperAppEnd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace vantle {
namespace {

using Result = RecoveryProcessCompletionResult;
using HelperCase = RecoveryHelperProcessError::Case;

SecretBytes bytesOf(std::size_t count, std::uint8_t byte) {
    SecretBytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = byte;
    return bytes;
}

// Gives nullopt both when the call returns normally and when it throws some other type, so
// comparing the result with a case fails for either. Use it only to expect a helper failure, not
// to show that a call succeeded.
std::optional<HelperCase> helperFailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const RecoveryHelperProcessError& error) {
        return error.kind();
    } catch (...) {
    }
    return std::nullopt;
}

// The app's end (the test plays it) and the helper's connection over two real pipes.
struct HelperRun : testing::RecoveryHelperAppEnd {
    using RecoveryHelperAppEnd::RecoveryHelperAppEnd;
    // Whether a frame from the app still waits unread in the helper's input.
    bool helperInputWaiting() const {
        pollfd watched{.fd = toHelper[0], .events = POLLIN, .revents = 0};
        // The zero timeout makes this a look that neither waits nor consumes the frame. POLLIN is
        // tested as well because poll also returns 1 for a bare hang-up, which is not a waiting
        // frame.
        return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0;
    }
    bool mainInputWaiting() const {
        pollfd watched{.fd = toMain[0], .events = POLLIN, .revents = 0};
        return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0;
    }
};

TEST(RecoveryHelperConnection, APhraseRunHandsTheRootAndRequiresPhraseStored) {
    HelperRun run(RecoveryIsolationPurpose::createPhrase);
    EXPECT_EQ(run.helper->purpose(), RecoveryIsolationPurpose::createPhrase);
    const PhraseRootDomain domain("acme-app");
    run.main->send(RecoveryProcessPhraseRequestPayload{domain});
    EXPECT_EQ(run.helper->receivePhraseRequest().domain, domain);

    // storePhraseRoot returns only after the app has answered, so the app's side needs its own
    // thread. On a single thread the helper would wait for a completion that nobody is left to
    // send.
    std::thread app([&run, &domain] {
        auto root = run.main->receive<RecoveryProcessPhraseRootPayload>();
        EXPECT_EQ(root.domain, domain);
        EXPECT_TRUE(root.root.equals(bytesOf(32, 0x42)));
        run.main->send(RecoveryProcessCompletionPayload{Result::phraseStored});
    });
    run.helper->storePhraseRoot(domain, bytesOf(32, 0x42));
    app.join();

    // One completion, however often the flow and the termination step ask.
    run.helper->finish(Result::phraseCreated);
    run.helper->finish(Result::phraseCreated);
    run.helper->cancelIfUnfinishedAndClose();
    EXPECT_TRUE(run.helper->finished());
    EXPECT_EQ(run.main->receive<RecoveryProcessCompletionPayload>().result, Result::phraseCreated);
    // The first completion has just been read, so a frame from the second finish or from the
    // cancel would still be lying here.
    EXPECT_FALSE(run.mainInputWaiting());
}

TEST(RecoveryHelperConnection, AWriteRefusedAnswerIsMainRefusedWrite) {
    HelperRun run(RecoveryIsolationPurpose::recordPhrase);
    const PhraseRootDomain domain("acme-app");
    run.main->send(RecoveryProcessPhraseRequestPayload{domain});
    (void)run.helper->receivePhraseRequest();
    std::thread app([&run] {
        (void)run.main->receive<RecoveryProcessPhraseRootPayload>();
        run.main->send(RecoveryProcessCompletionPayload{Result::writeRefused});
    });
    // The refusal reaches the caller as an exception from storePhraseRoot itself, once the app's
    // completion has been read.
    EXPECT_EQ(helperFailureOf([&] { run.helper->storePhraseRoot(domain, bytesOf(32, 1)); }), HelperCase::mainRefusedWrite);
    app.join();
    // The app's answer about the write is not the helper's own completion: after a refusal the run
    // is still open and can be ended by finish or by the cancel.
    EXPECT_FALSE(run.helper->finished());
}

TEST(RecoveryHelperConnection, EnrollAndRestoreRunsMayNotExchangeAPhraseAndReadNothingTrying) {
    for (const auto purpose : {RecoveryIsolationPurpose::enrollPersonal, RecoveryIsolationPurpose::restorePersonal}) {
        HelperRun run(purpose);
        if (purpose == RecoveryIsolationPurpose::enrollPersonal) {
            // Even an empty inventory is a frame in the pipe. It gives the refused calls below
            // something they could wrongly swallow.
            RecoveryProcessInventoryPayload inventory;
            run.main->send(inventory);
        }
        EXPECT_EQ(helperFailureOf([&] { (void)run.helper->receivePhraseRequest(); }), HelperCase::wrongMessage);
        EXPECT_EQ(helperFailureOf([&] { run.helper->storePhraseRoot(PhraseRootDomain("acme-app"), bytesOf(32, 1)); }),
                  HelperCase::wrongMessage);
        // In the enrollment run the inventory must still be unread, and in the restore run nothing
        // was ever sent. The next check shows that the refused storePhraseRoot wrote nothing
        // either, so a root cannot leave the helper in these runs.
        EXPECT_EQ(run.helperInputWaiting(), purpose == RecoveryIsolationPurpose::enrollPersonal);
        EXPECT_FALSE(run.mainInputWaiting());
    }
}

TEST(RecoveryHelperConnection, TheInventoryIsReadOnceAndKeptForTheRun) {
    HelperRun run(RecoveryIsolationPurpose::enrollPersonal);
    std::vector<RecoveryVaultInventoryInput> items;
    items.push_back(RecoveryVaultInventoryInput{"vt:release-signing", bytesOf(8, 9)});
    run.main->send(RecoveryProcessInventoryPayload::make(std::move(items)));
    const auto& first = run.helper->receiveInventory();
    ASSERT_EQ(first.items.size(), 1u);
    // A second call returns at once; nothing more was sent, so a read would block.
    const auto& second = run.helper->receiveInventory();
    // Comparing addresses, not contents, shows that both calls return the same stored object, so a
    // reference taken from the first call stays usable after the second.
    EXPECT_EQ(&first, &second);
    run.helper->finish(Result::enrolled);
    EXPECT_EQ(run.main->receive<RecoveryProcessCompletionPayload>().result, Result::enrolled);
}

TEST(RecoveryHelperConnection, AMessageOfAnotherKindIsRefusedBeforeItIsOpened) {
    // The app sends a phrase request where the helper waits for the inventory.
    HelperRun run(RecoveryIsolationPurpose::createPhrase);
    run.main->send(RecoveryProcessPhraseRequestPayload{PhraseRootDomain("acme-app")});
    EXPECT_EQ(helperFailureOf([&] { (void)run.helper->receiveInventory(); }), HelperCase::wrongMessage);
}

TEST(RecoveryHelperConnection, RestoredRecordsGoOutOrderedBySourceId) {
    HelperRun run(RecoveryIsolationPurpose::restorePersonal);
    std::vector<RecoveryVaultRestoredRecord> records;
    const auto add = [&records](std::string source, std::string id) {
        records.push_back({std::move(source), std::move(id), RecoveryClassification::rewrapOnRestore, bytesOf(8, 7)});
    };
    // The ids are picked so that each possible order differs. Insertion gives b, c, a and sorting
    // by record id gives a, b, c, while sorting by source id (apple, mailbox, release) gives a, c,
    // b, which is what the app must see.
    add("vt:release-signing", "rec_0000000000000000000000000000000b");
    add("vt:mailbox-ops-app-password", "rec_0000000000000000000000000000000c");
    add("vt:apple-notary-password", "rec_0000000000000000000000000000000a");
    const RecoveryDeviceIdentity identity;
    std::thread app([&run, &identity] {
        auto payload = run.main->receive<RecoveryProcessRestorePayload>();
        std::vector<std::string> order;
        for (const auto& record : payload.records) order.push_back(record.recordId);
        EXPECT_EQ(order, (std::vector<std::string>{"rec_0000000000000000000000000000000a", "rec_0000000000000000000000000000000c",
                                                   "rec_0000000000000000000000000000000b"}));
        EXPECT_TRUE(payload.devicePrivateKey.equals(identity.rawPrivateKey()));
        run.main->send(RecoveryProcessCompletionPayload{Result::restored});
    });
    RecoveryProcessStateWriter writer(run.helper);
    writer.preflightRestoredState(records, identity);
    EXPECT_NO_THROW(writer.writeRestoredState(records, identity));
    app.join();
    // Two completions travel in opposite directions: the app's answer to the write was consumed by
    // writeRestoredState, and this one is the helper's own word that the run is over.
    run.helper->finish(Result::restored);
    EXPECT_EQ(run.main->receive<RecoveryProcessCompletionPayload>().result, Result::restored);
}

TEST(RecoveryHelperConnection, EndingBeforeAnyCompletionSendsOneCancelledThenClosesThePipe) {
    HelperRun run(RecoveryIsolationPurpose::restorePersonal);
    run.helper->cancelIfUnfinishedAndClose();
    run.helper->cancelIfUnfinishedAndClose();
    EXPECT_EQ(run.main->receive<RecoveryProcessCompletionPayload>().result, Result::cancelled);
    // Then the end of the pipe: nothing more follows.
    std::uint8_t byte = 0;
    // A second cancelled frame would make this read return 1. Zero means that the write end is
    // closed and the pipe is drained.
    EXPECT_EQ(::read(run.toMain[0], &byte, 1), 0);
}

}  // namespace
}  // namespace vantle
