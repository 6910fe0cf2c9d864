/*
 * Drives a bulk store on a real temporary folder and checks both its answers and the files it
 * leaves. A request's path is savePlan, enqueue, claimNext, finish, receipt and
 * acknowledgeReceipt, while its file moves from inbox to active and its answer appears in
 * receipts. Plans are found by digest, requests and receipts by request id. Several tests write
 * files past the store to imitate interrupted work or foreign content. The current time is passed
 * in, so expiry needs no waiting.
 */
#include "BulkFixtures.h"

#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantleBulkProtocol/BulkProtocolError.h"
#include "VantleBulkProtocol/BulkHandoffStore.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace vantle;
using namespace vantle::testing;
using std::chrono::seconds;
namespace fs = std::filesystem;

namespace {

// The member order matters: root_ is built from temp_ and store_ from root_, and destruction runs
// in reverse, so the folder and state_ outlive the store. GoogleTest makes a new fixture for each
// test, so no files carry over.
class BulkStoreTest : public ::testing::Test {
protected:
    const TemporaryFolder temp_;
    const ProtectedStateStandIn state_;
    const fs::path root_ = temp_.path() / "AgentBridge/v1/bulk";
    const BulkHandoffStore store_{root_};
    const ResolvedBulkHandoffPlan plan_ = resolvedPlan(2);

    fs::path file(std::string_view folder, std::string_view name) const { return root_ / folder / name; }
    // symlink_status does not follow links, so a link counts as present even when its target is
    // gone.
    bool has(std::string_view folder, std::string_view name) const { return fs::exists(fs::symlink_status(file(folder, name))); }
    // Writes past the store, with no checks and with the process's default file mode. The folder
    // must already exist, because ofstream does not create folders.
    void writeRaw(std::string_view folder, std::string_view name, std::string_view content) const {
        std::ofstream(file(folder, name)) << content;
    }
    static mode_t modeOf(const fs::path& path) {
        // The zeroed struct makes a missing path report mode 0, which fails the comparison with
        // 0600 or 0700. lstat reads a link itself, not its target, and the mask drops the file
        // type bits.
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info.st_mode & 07777;
    }
    // The store refuses by the bulk rules, and by the bridge's where it shares the bridge's
    // receipt folders.
    template <class Step>
    static std::string refusal(Step&& step) {
        try {
            step();
        } catch (const BulkProtocolError& error) {
            return error.message();
        } catch (const AgentBridgeError& error) {
            return error.message();
        }
        return "(done)";
    }
    // One completed and one pending row make the status partial. The times are fixed, so two calls
    // with the same request give equal receipts, which the tests rely on when they compare.
    BulkHandoffReceipt partialReceipt(const BulkHandoffRequest& request) const {
        std::vector<BulkHandoffRowReceipt> rows{
            BulkHandoffRowReceipt(plan_.rows[0], BulkHandoffRowState::completed, "0123456789ab", "tx-1", std::nullopt),
            BulkHandoffRowReceipt(plan_.rows[1], BulkHandoffRowState::pending, std::nullopt, std::nullopt, std::nullopt)};
        return BulkHandoffReceipt(request, plan_, BulkHandoffStatus::partial, rows, std::nullopt, kBulkNow + seconds(30));
    }
};

TEST_F(BulkStoreTest, PlansAreStoredPrivatelyUnderTheirDigest) {
    EXPECT_FALSE(store_.hasWaitingRequest());
    EXPECT_FALSE(fs::exists(root_)) << "asking whether a request waits creates nothing";

    store_.savePlan(plan_, kBulkNow);
    const std::string stem(64, 'a');
    EXPECT_EQ(modeOf(root_), 0700u);
    EXPECT_EQ(modeOf(file("plans", stem + ".json")), 0600u);
    EXPECT_EQ(store_.plan(plan_.digest), plan_);
    // Saving a plan also starts its journal, equal to a new one made from the same plan at the
    // same time.
    EXPECT_EQ(*store_.journal(plan_.digest), BulkHandoffJournal(plan_, kBulkNow));

    // Only the reason changes while the digest stays the same, so the store must compare the
    // content and not just find the file present.
    auto other = plan_;
    other.reason = "Another reason";
    EXPECT_EQ(refusal([&] { store_.savePlan(other, kBulkNow); }), "A different bulk plan is already stored under this digest");

    // Neither a name that is not a digest nor one with capital digits may show up in planDigests.
    writeRaw("plans", "not-a-digest.json", "{}");
    writeRaw("plans", std::string(64, 'A') + ".json", "{}");
    // This plan is saved second but its digest of zeros sorts before the one of a's, so the
    // expected list shows sorted order and not order of saving.
    store_.savePlan(resolvedPlan(1, "sha256:" + std::string(64, '0')), kBulkNow);
    EXPECT_EQ(store_.planDigests(), (std::vector<std::string>{"sha256:" + std::string(64, '0'), plan_.digest}));
    EXPECT_TRUE(has("plans", "not-a-digest.json")) << "other files are ignored, not removed";

    store_.removePlan(plan_.digest);
    EXPECT_FALSE(store_.plan(plan_.digest));
    EXPECT_FALSE(store_.journal(plan_.digest));

    // A plan file edited by hand under another digest is not handed out.
    store_.savePlan(plan_, kBulkNow);
    // The copy still holds the digest of a's while its name says c's. Reading must compare the
    // two, or one plan could be fetched under another's digest.
    fs::copy_file(file("plans", stem + ".json"), file("plans", std::string(64, 'c') + ".json"));
    EXPECT_EQ(refusal([&] { (void)store_.plan("sha256:" + std::string(64, 'c')); }), "The stored bulk plan does not match its digest");
}

TEST_F(BulkStoreTest, EnqueueNeedsTheStoredPlanAndAFreshId) {
    const auto request = bulkRequest(1, plan_.digest);
    EXPECT_EQ(refusal([&] { store_.enqueue(request, kBulkNow); }),
              "No accepted bulk plan is stored for this digest; submit the plan first");
    // The refusal must come before anything is written, or a request without a plan would be left
    // waiting in the inbox.
    EXPECT_FALSE(has("inbox", request.id + ".json"));
    store_.savePlan(plan_, kBulkNow);
    store_.enqueue(request, kBulkNow);
    EXPECT_EQ(modeOf(file("inbox", request.id + ".json")), 0600u);
    EXPECT_TRUE(store_.hasWaitingRequest());
    // The id is taken while the request waits, and the check after finish shows that it stays
    // taken through its receipt.
    EXPECT_EQ(refusal([&] { store_.enqueue(request, kBulkNow); }), "The bulk handoff request ID is already in use");

    EXPECT_EQ(store_.claimNext(kBulkNow), request);
    store_.finish(partialReceipt(request));
    EXPECT_EQ(refusal([&] { store_.enqueue(request, kBulkNow); }), "The bulk handoff request ID is already in use");
}

TEST_F(BulkStoreTest, ClaimOrderAndWhatTheClaimClearsAway) {
    store_.savePlan(plan_, kBulkNow);
    // This request has the smallest id but was created a second later, so it shows that creation
    // time is compared before the id. The other two share an instant, and id 2 goes before id 3.
    // They are enqueued in the opposite order, so arrival order cannot give the right result by
    // chance.
    const auto later = bulkRequest(1, plan_.digest, kBulkNow + seconds(1));
    const auto second = bulkRequest(3, plan_.digest);
    const auto first = bulkRequest(2, plan_.digest);
    for (const auto& request : {later, second, first}) store_.enqueue(request, kBulkNow);
    // The first two names, one without .json and one starting with a dot, are left alone. The next
    // three end in .json but cannot be requests: a name that is no id, content that does not
    // decode, and content whose id 8 differs from the 9 in its name. A claim removes those.
    writeRaw("inbox", "notes.txt", "kept");
    writeRaw("inbox", ".hidden.json", "kept");
    writeRaw("inbox", "not-an-id.json", "{}");
    writeRaw("inbox", requestIdNumber(7) + ".json", "not json");
    auto misnamed = bulkRequest(8, plan_.digest);
    writeRaw("inbox", requestIdNumber(9) + ".json",
             std::string(reinterpret_cast<const char*>(misnamed.encoded().data()), misnamed.encoded().size()));

    EXPECT_EQ(store_.claimNext(kBulkNow), first) << "same instant: the smaller id first";
    EXPECT_TRUE(has("active", first.id + ".json"));
    EXPECT_EQ(modeOf(file("active", first.id + ".json")), 0600u);
    // An active request takes precedence over the inbox, so an app that stopped midway gets the
    // same one again, and the second request stays in the inbox.
    EXPECT_EQ(store_.claimNext(kBulkNow), first) << "a claimed request is handed out again until it is finished";
    EXPECT_TRUE(has("inbox", second.id + ".json"));
    EXPECT_TRUE(has("inbox", "notes.txt"));
    EXPECT_TRUE(has("inbox", ".hidden.json"));
    EXPECT_FALSE(has("inbox", "not-an-id.json"));
    EXPECT_FALSE(has("inbox", requestIdNumber(7) + ".json"));
    EXPECT_FALSE(has("inbox", requestIdNumber(9) + ".json"));
    EXPECT_FALSE(store_.receipt(requestIdNumber(9))) << "a misnamed request is removed without an answer";

    // Finishing frees the active place, and only then does the next request come out.
    store_.finish(partialReceipt(first));
    EXPECT_EQ(store_.claimNext(kBulkNow), second);
}

TEST_F(BulkStoreTest, ExpiredAndUnsupportedRequestsAreAnswered) {
    store_.savePlan(plan_, kBulkNow);
    // This is a copy of the stored journal; the recorded row reaches the store only through
    // saveJournal.
    BulkHandoffJournal journal = *store_.journal(plan_.digest);
    journal.record("row-001", BulkHandoffRowState::completed, "0123456789ab", "tx-1", std::nullopt, kBulkNow + seconds(5));
    store_.saveJournal(journal);

    const auto lapsed = bulkRequest(1, plan_.digest, kBulkNow, seconds(60));
    store_.enqueue(lapsed, kBulkNow);
    // The request is encoded with a schema the validation refuses and put straight into the inbox,
    // so that claimNext is the one to meet it.
    auto unsupported = bulkRequest(2, plan_.digest);
    unsupported.schemaVersion = "quillmark.bulk-request.v9";
    const Bytes bytes = unsupported.encoded();
    writeRaw("inbox", unsupported.id + ".json", std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));

    // At 120 seconds the 60 second request has lapsed and the other is unsupported, so nothing is
    // handed out, but both get a receipt during this call.
    EXPECT_FALSE(store_.claimNext(kBulkNow + seconds(120)));
    const auto expired = store_.receipt(lapsed.id);
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->status, BulkHandoffStatus::expired);
    EXPECT_EQ(expired->message, "The bulk handoff request expired");
    // The expired receipt takes its rows from the journal: row-001 was completed before the expiry
    // and keeps its transaction, while row-002 is still pending. The requester can thus see what
    // was delivered.
    ASSERT_EQ(expired->rows.size(), 2u);
    EXPECT_EQ(expired->rows[0].state, BulkHandoffRowState::completed);
    EXPECT_EQ(expired->rows[0].transactionId, "tx-1");
    EXPECT_EQ(expired->rows[1].state, BulkHandoffRowState::pending);
    EXPECT_FALSE(has("inbox", lapsed.id + ".json"));

    const auto rejected = store_.receipt(unsupported.id);
    ASSERT_TRUE(rejected);
    EXPECT_EQ(rejected->status, BulkHandoffStatus::rejected);
    // A rejected receipt may not carry rows, so this one has only the message.
    EXPECT_TRUE(rejected->rows.empty());
    EXPECT_EQ(rejected->message, "Unsupported bulk handoff request schema");
}

// What the person's own programs write where the journal used to be settles no row: a resumed
// handoff still asks for it, and a receipt does not call it completed.
TEST_F(BulkStoreTest, AJournalLineWrittenIntoTheHomeIsNeverRead) {
    store_.savePlan(plan_, kBulkNow);
    BulkHandoffJournal forged(plan_, kBulkNow);
    forged.record("row-001", BulkHandoffRowState::completed, "0123456789ab", "tx-forged", std::nullopt, kBulkNow + seconds(1));
    fs::create_directories(root_ / "journal");
    // Folder and file get the 0700 and 0600 modes the store gives its own, so the forged journal
    // cannot be passed over merely for its permissions.
    fs::permissions(root_ / "journal", fs::perms::owner_all, fs::perm_options::replace);
    const Bytes lines = forged.lines();
    const std::string name = std::string(64, 'a') + ".json";
    writeRaw("journal", name, std::string(reinterpret_cast<const char*>(lines.data()), lines.size()));
    fs::permissions(file("journal", name), fs::perms(0600), fs::perm_options::replace);

    EXPECT_EQ(*store_.journal(plan_.digest), BulkHandoffJournal(plan_, kBulkNow));
    EXPECT_EQ(store_.journal(plan_.digest)->resumableRowIds(), (std::vector<std::string>{"row-001", "row-002"}));
    // Expiry builds a receipt from the journal, which makes it a second way the forged line could
    // show up.
    const auto lapsed = bulkRequest(1, plan_.digest, kBulkNow, seconds(60));
    store_.enqueue(lapsed, kBulkNow);
    EXPECT_FALSE(store_.claimNext(kBulkNow + seconds(120)));
    const auto expired = store_.receipt(lapsed.id);
    ASSERT_TRUE(expired);
    ASSERT_EQ(expired->rows.size(), 2u);
    EXPECT_EQ(expired->rows[0].state, BulkHandoffRowState::pending);
    EXPECT_FALSE(expired->rows[0].transactionId);
    EXPECT_TRUE(has("journal", name)) << "nothing the store did not make is removed";
}

TEST_F(BulkStoreTest, ReceiptsArePlacedOnceAndAcknowledged) {
    store_.savePlan(plan_, kBulkNow);
    const auto request = bulkRequest(1, plan_.digest);
    store_.enqueue(request, kBulkNow);
    store_.requestCancellation(request.id);
    EXPECT_TRUE(store_.cancellationRequested(request.id));
    const auto receipt = partialReceipt(request);
    // The request was never claimed, so finish also has to work from the inbox. It clears the
    // request and its cancellation mark, as requestArtifactsRemain shows.
    store_.finish(receipt);
    // Repeating finish with an equal receipt succeeds, so a caller unsure whether the first call
    // got through may try again. A receipt that differs is refused and the first one stays.
    store_.finish(receipt);
    EXPECT_FALSE(store_.requestArtifactsRemain(request.id));
    auto different = receipt;
    different.message = "Another answer";
    EXPECT_EQ(refusal([&] { store_.finish(different); }), "A different terminal receipt already exists for this batch");
    EXPECT_EQ(store_.receipt(request.id), receipt);
    EXPECT_EQ(modeOf(file("receipts", request.id + ".json")), 0600u);

    store_.acknowledgeReceipt(request.id);
    EXPECT_FALSE(store_.receipt(request.id));
    // A second acknowledgement is an error and not silently accepted, because the first removed
    // the receipt.
    EXPECT_EQ(refusal([&] { store_.acknowledgeReceipt(request.id); }), "The bulk receipt does not exist");
    EXPECT_TRUE(store_.plan(plan_.digest)) << "request operations never remove the plan";

    // A finish that stopped after writing its pending receipt is completed by the next reader.
    const auto next = bulkRequest(2, plan_.digest);
    store_.enqueue(next, kBulkNow);
    const Bytes pending = partialReceipt(next).encoded();
    // This is the state left by the interruption: a hidden pending file, no final receipt, and the
    // request still in the inbox. Reading the receipt must finish all three steps: give the file
    // its final name, set mode 0600 and clear the inbox.
    writeRaw("receipts", "." + next.id + ".pending", std::string(reinterpret_cast<const char*>(pending.data()), pending.size()));
    EXPECT_EQ(store_.receipt(next.id), partialReceipt(next));
    EXPECT_EQ(modeOf(file("receipts", next.id + ".json")), 0600u);
    EXPECT_FALSE(has("inbox", next.id + ".json"));
    EXPECT_EQ(refusal([&] { (void)store_.receipt("NOT-AN-ID"); }), "The agent request ID is invalid");
}

TEST_F(BulkStoreTest, AReceiptTakenTheMomentItIsFiledIsStillAFinishedBatch) {
    // The requester polls for its receipt and acknowledges it at once; however soon that happens
    // after the receipt is written, the app's finish has succeeded.
    store_.savePlan(plan_, kBulkNow);
    // The outcome depends on how two threads interleave, so many rounds are run; each uses its own
    // id, from 1 to 200.
    for (int round = 0; round < 200; ++round) {
        const auto request = bulkRequest(round + 1, plan_.digest);
        store_.enqueue(request, kBulkNow);
        ASSERT_EQ(store_.claimNext(kBulkNow), request);
        const auto receipt = partialReceipt(request);
        // Written by the requester thread and read only after join, so it needs no lock.
        std::string requesterFailure;
        std::thread requester([&] {
            // An exception that left the thread function would end the whole test program, so it
            // is kept as text and checked after join.
            try {
                while (!store_.receipt(request.id)) std::this_thread::yield();
                store_.acknowledgeReceipt(request.id);
            } catch (const std::exception& error) {
                requesterFailure = error.what();
            }
        });
        // EXPECT and not ASSERT: an ASSERT would return from the test before join, and destroying
        // a thread that is still joinable ends the program.
        EXPECT_NO_THROW(store_.finish(receipt)) << "round " << round;
        requester.join();
        ASSERT_EQ(requesterFailure, "") << "round " << round;
        // finish may still be running when the requester removes the receipt, and it must not put
        // the file back.
        ASSERT_FALSE(has("receipts", request.id + ".json")) << "round " << round;
    }
}

TEST_F(BulkStoreTest, ALinkInPlaceOfAFolderIsRefused) {
    // The link is in place before the store first uses the folder, so savePlan meets it where it
    // would otherwise create plans.
    fs::create_directories(root_);
    fs::create_directories(temp_.path() / "elsewhere");
    fs::create_directory_symlink(temp_.path() / "elsewhere", root_ / "plans");
    EXPECT_THROW(store_.savePlan(plan_, kBulkNow), std::exception);
    // Refusing is not enough by itself: nothing may have been written through the link before the
    // throw.
    EXPECT_TRUE(fs::is_empty(temp_.path() / "elsewhere"));
}

}  // namespace
