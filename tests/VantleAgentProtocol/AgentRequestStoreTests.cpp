#include "AgentDocumentFixtures.h"

#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantleDocuments/DocumentRuleError.h"
#include "VantleAgentProtocol/AgentRequestStore.h"
#include "VantleAgentProtocol/ReceiptBuilder.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "support/TemporaryFolder.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vantle;
using namespace vantle::testing;
using std::chrono::seconds;
namespace fs = std::filesystem;

namespace {

class AgentRequestStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = temp_ / "AgentBridge" / "v1";
        store_.emplace(root_);
    }

    const AgentRequestStore& store() const { return *store_; }
    fs::path file(std::string_view folder, std::string_view name) const { return root_ / folder / name; }
    bool has(std::string_view folder, std::string_view name) const { return fs::exists(fs::symlink_status(file(folder, name))); }
    std::vector<std::string> names(std::string_view folder) const {
        std::vector<std::string> result;
        if (!fs::exists(root_ / folder)) return result;
        for (const auto& entry : fs::directory_iterator(root_ / folder)) result.push_back(entry.path().filename().string());
        std::sort(result.begin(), result.end());
        return result;
    }
    void writeRaw(std::string_view folder, std::string_view name, std::string_view content) const {
        std::ofstream(file(folder, name)) << content;
    }
    static mode_t modeOf(const fs::path& path) {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info.st_mode & 07777;
    }
    AgentSecretReceipt completedReceipt(const AgentSecretRequest& request) const {
        return ReceiptBuilder(request, AgentRequestTerminalStatus::completed)
            .items({AgentSecretReceipt::Item{"API_TOKEN", "API_TOKEN", "0123456789ab", "production"}})
            .transactionId(std::string("tx-1"))
            .build(kNow + seconds(5));
    }

    // Runs a step in a child process that kills itself at the named crash point.
    void crashAt(const char* point, const std::function<void()>& step) const {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setenv("VANTLE_TEST_CRASH_POINT", point, 1);
            try {
                step();
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);  // the crash point was never reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point << " was not reached";
    }

    const vantle::testing::TemporaryFolder tempFolder_{"vantle-store", "/tmp"};
    const fs::path temp_ = tempFolder_.path();
    fs::path root_;
    std::optional<AgentRequestStore> store_;
};

TEST_F(AgentRequestStoreTest, RoundTripLeavesNothingBehind) {
    const auto request = intakeRequest();
    EXPECT_FALSE(store().isClaimed(request.id));
    EXPECT_FALSE(fs::exists(root_)) << "isClaimed must not prepare";
    store().enqueue(request, kNow);
    EXPECT_EQ(modeOf(root_), 0700u);
    EXPECT_EQ(modeOf(file("inbox", request.id + ".json")), 0600u);
    EXPECT_TRUE(store().hasWaitingRequest());
    EXPECT_EQ(store().claimNext(kNow), request);
    EXPECT_TRUE(store().isClaimed(request.id));
    EXPECT_EQ(modeOf(file("active", request.id + ".json")), 0600u);
    EXPECT_FALSE(store().receipt(request.id));
    const auto receipt = completedReceipt(request);
    store().finish(receipt);
    store().finish(receipt);  // finishing twice with the same receipt is harmless
    EXPECT_EQ(store().receipt(request.id), receipt);
    store().acknowledgeReceipt(request.id);
    for (const char* folder : {"inbox", "active", "cancellations", "receipts"}) EXPECT_TRUE(names(folder).empty()) << folder;
    store().enqueue(request, kNow);  // the id can be used again
}

TEST_F(AgentRequestStoreTest, AReceiptTakenTheMomentItIsFiledIsStillAFinishedRequest) {
    // The requester polls for its receipt and acknowledges it at once; however soon that
    // happens after the receipt is in place, the app's finish has succeeded.
    const auto request = intakeRequest();
    const auto receipt = completedReceipt(request);
    for (int round = 0; round < 200; ++round) {
        store().enqueue(request, kNow);
        ASSERT_EQ(store().claimNext(kNow), request);
        std::string requesterFailure;
        std::thread requester([&] {
            try {
                while (!store().receipt(request.id)) std::this_thread::yield();
                store().acknowledgeReceipt(request.id);
            } catch (const std::exception& error) {
                requesterFailure = error.what();
            }
        });
        EXPECT_NO_THROW(store().finish(receipt)) << "round " << round;
        requester.join();
        ASSERT_EQ(requesterFailure, "") << "round " << round;
        ASSERT_TRUE(names("receipts").empty()) << "round " << round;
    }
}

TEST_F(AgentRequestStoreTest, ClaimOrder) {
    const auto late = intakeRequest(requestId(1), kNow - seconds(10));
    const auto earlyB = intakeRequest(requestId(3), kNow - seconds(20));
    const auto earlyA = intakeRequest(requestId(2), kNow - seconds(20));
    for (const auto& r : {late, earlyB, earlyA}) store().enqueue(r, kNow);
    EXPECT_EQ(store().claimNext(kNow)->id, earlyA.id);
    // While a claimed request exists it is handed out again and the inbox is not touched.
    EXPECT_EQ(store().claimNext(kNow)->id, earlyA.id);
    EXPECT_EQ(names("inbox").size(), 2u);
    store().finish(completedReceipt(earlyA));
    EXPECT_EQ(store().claimNext(kNow)->id, earlyB.id);
}

TEST_F(AgentRequestStoreTest, ClaimCleansTheInbox) {
    store().prepare();
    const auto valid = intakeRequest(requestId(9));
    store().enqueue(valid, kNow);
    writeRaw("inbox", "not-a-uuid.json", "{}");
    writeRaw("inbox", "00000000-0000-4000-8000-00000000000A.json", stringOf(intakeRequest(requestId(10)).encoded()));
    writeRaw("inbox", requestId(11) + ".json", stringOf(intakeRequest(requestId(12)).encoded()));
    writeRaw("inbox", "notes.txt", "left alone");
    writeRaw("inbox", ".hidden.json", "left alone");
    EXPECT_EQ(store().claimNext(kNow), valid);
    EXPECT_EQ(names("inbox"), (std::vector<std::string>{".hidden.json", "notes.txt"}));
    EXPECT_TRUE(names("receipts").empty()) << "misnamed files get no receipt";
    store().finish(completedReceipt(valid));
    store().acknowledgeReceipt(valid.id);
    EXPECT_FALSE(store().hasWaitingRequest());
}

TEST_F(AgentRequestStoreTest, ClaimAnswersCancelledExpiredAndRejected) {
    const auto cancelled = intakeRequest(requestId(1));
    const auto lapsed = intakeRequest(requestId(2), kNow - seconds(100), seconds(100));
    // Created 61 s ahead of the claiming app's clock: refused, and still answered.
    const auto ahead = intakeRequest(requestId(3), kNow + seconds(61));
    // Found 26 hours after it was created (no app ran meanwhile): still answered as expired.
    const auto stale = intakeRequest(requestId(4), kNow - seconds(26 * 3600));
    store().enqueue(cancelled, kNow);
    store().enqueue(lapsed, kNow - seconds(1));
    store().enqueue(ahead, kNow + seconds(61));
    store().enqueue(stale, stale.createdAt);
    store().requestCancellation(cancelled.id);
    EXPECT_TRUE(store().cancellationRequested(cancelled.id));
    EXPECT_FALSE(store().claimNext(kNow));
    EXPECT_TRUE(names("inbox").empty());
    EXPECT_TRUE(names("cancellations").empty());

    const auto c = store().receipt(cancelled.id);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->status, AgentRequestTerminalStatus::cancelled);
    EXPECT_EQ(c->message, "The requesting agent cancelled or stopped waiting");
    EXPECT_EQ(c->completedAt, kNow);

    const auto e = store().receipt(lapsed.id);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, AgentRequestTerminalStatus::expired);
    EXPECT_EQ(e->message, "The agent request expired");

    const auto r = store().receipt(ahead.id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, AgentRequestTerminalStatus::rejected);
    EXPECT_EQ(r->message, "The agent request expiry is invalid");
    EXPECT_EQ(exitCode(r->status), 2);
    EXPECT_EQ(r->completedAt, ahead.createdAt);

    const auto s = store().receipt(stale.id);
    ASSERT_TRUE(s) << "a long-lapsed request must still be answered";
    EXPECT_EQ(s->status, AgentRequestTerminalStatus::expired);
    EXPECT_EQ(s->message, "The agent request expired");
    EXPECT_EQ(s->completedAt, stale.createdAt + seconds(90000));
}

// The claim's rename finds its destination taken (here by an entry the active scan cannot read
// or remove): the claim yields nothing without an error and the request stays in the inbox.
TEST_F(AgentRequestStoreTest, ClaimYieldsWhenTheActiveNameIsTaken) {
    const auto request = intakeRequest();
    store().enqueue(request, kNow);
    fs::create_directory(file("active", request.id + ".json"));
    writeRaw("active", request.id + ".json/occupant", "");
    std::optional<AgentSecretRequest> claimed;
    EXPECT_NO_THROW(claimed = store().claimNext(kNow));
    EXPECT_FALSE(claimed);
    EXPECT_TRUE(has("inbox", request.id + ".json"));
    EXPECT_TRUE(names("receipts").empty());
}

// The file cannot be decoded but its name is a request id and it still names the fields a
// receipt copies: the waiter is answered "rejected" instead of waiting until its deadline.
TEST_F(AgentRequestStoreTest, UndecodableRequestIsAnsweredWhenItCanBe) {
    store().prepare();
    std::string broken = stringOf(intakeRequest(requestId(5)).encoded());
    broken.replace(broken.find(R"("fields":["API_TOKEN"])"), 22, R"("fields":"API_TOKEN")");
    writeRaw("inbox", requestId(5) + ".json", broken);
    writeRaw("inbox", requestId(6) + ".json", "not json");
    EXPECT_FALSE(store().claimNext(kNow));
    EXPECT_TRUE(names("inbox").empty());
    const auto answered = store().receipt(requestId(5));
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, AgentRequestTerminalStatus::rejected);
    EXPECT_EQ(answered->project, "web");
    EXPECT_FALSE(store().receipt(requestId(6)));
}

TEST_F(AgentRequestStoreTest, StoreRefusals) {
    const auto request = intakeRequest();
    EXPECT_THROW(
        {
            try {
                store().isClaimed("00000000-0000-4000-8000-00000000000A");
            } catch (const AgentBridgeError& e) {
                EXPECT_STREQ(e.what(), "The agent request ID is invalid");
                throw;
            }
        },
        AgentBridgeError);
    store().enqueue(request, kNow);
    const auto message = [](const std::function<void()>& step) {
        try {
            step();
        } catch (const AgentBridgeError& e) {
            return std::string(e.what());
        } catch (const DocumentRuleError& e) {  // the queue folders' own refusal
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(message([&] { store().enqueue(request, kNow); }), "The agent request ID is already in use");
    EXPECT_EQ(message([&] { store().acknowledgeReceipt(request.id); }), "The agent receipt does not exist");
    EXPECT_TRUE(has("inbox", request.id + ".json")) << "a failed acknowledgement removes nothing";
    store().finish(completedReceipt(request));
    auto other = completedReceipt(request);
    other.transactionId = "tx-2";
    EXPECT_EQ(message([&] { store().finish(other); }), "A different terminal receipt already exists for this request");
    EXPECT_EQ(store().receipt(request.id), completedReceipt(request));
    EXPECT_EQ(names("receipts"), std::vector<std::string>{request.id + ".json"});
    EXPECT_EQ(message([&] { store().enqueue(request, kNow); }), "The agent request ID is already in use");

    // A symbolic link in place of a queue folder is refused.
    fs::remove_all(root_ / "inbox");
    fs::create_symlink(temp_, root_ / "inbox");
    EXPECT_EQ(message([&] { store().prepare(); }), "Agent bridge path is not a secure directory: " + (root_ / "inbox").string());
}

TEST_F(AgentRequestStoreTest, PendingReceiptRecovery) {
    const auto request = intakeRequest();
    const auto receipt = completedReceipt(request);
    store().enqueue(request, kNow);
    store().prepare();
    writeRaw("receipts", "." + request.id + ".pending", stringOf(receipt.encoded()));
    EXPECT_EQ(store().receipt(request.id), receipt);
    EXPECT_FALSE(store().requestArtifactsRemain(request.id));

    // Both a pending and a final receipt: the final one wins.
    auto other = receipt;
    other.transactionId = "tx-2";
    writeRaw("receipts", "." + request.id + ".pending", stringOf(other.encoded()));
    EXPECT_EQ(store().receipt(request.id), receipt);
    EXPECT_EQ(names("receipts"), std::vector<std::string>{request.id + ".json"});
}

// Every row of the crash table: the process dies between two steps, and the next caller
// completes the work with nothing lost and nothing duplicated.
TEST_F(AgentRequestStoreTest, CrashTable) {
    const auto request = intakeRequest();
    const auto receipt = completedReceipt(request);
    const auto finishedAndAcknowledged = [&] {
        EXPECT_EQ(store().receipt(request.id), receipt);
        EXPECT_FALSE(store().requestArtifactsRemain(request.id));
        EXPECT_EQ(names("receipts"), std::vector<std::string>{request.id + ".json"});
        store().acknowledgeReceipt(request.id);
        for (const char* folder : {"inbox", "active", "cancellations", "receipts"}) {
            EXPECT_TRUE(names(folder).empty()) << folder;
        }
    };

    // After the atomic write of the request file.
    crashAt("enqueue.afterWrite", [&] { store().enqueue(request, kNow); });
    EXPECT_EQ(modeOf(file("inbox", request.id + ".json")), 0600u);

    // After the claim's rename, before its mode change: handed out again.
    crashAt("claim.afterRename", [&] { (void)store().claimNext(kNow); });
    EXPECT_EQ(names("inbox"), std::vector<std::string>{});
    EXPECT_EQ(store().claimNext(kNow), request);

    // After a claim, the app ended before finishing: handed out again.
    const pid_t app = ::fork();
    if (app == 0) ::_exit(store().claimNext(kNow) ? 0 : 1);
    int status = 0;
    ::waitpid(app, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(store().claimNext(kNow), request);

    // Finish step 4 done, step 5 not: the request may be handed out again, a second finish
    // rewrites the pending file, and receipt(id) completes it.
    crashAt("finish.afterPendingWrite", [&] { store().finish(receipt); });
    EXPECT_TRUE(has("receipts", "." + request.id + ".pending"));
    EXPECT_EQ(store().claimNext(kNow), request);
    crashAt("finish.afterPendingWrite", [&] { store().finish(receipt); });
    finishedAndAcknowledged();

    // The same interruption, completed by acknowledgeReceipt.
    store().enqueue(request, kNow);
    (void)store().claimNext(kNow);
    crashAt("finish.afterPendingWrite", [&] { store().finish(receipt); });
    store().acknowledgeReceipt(request.id);
    for (const char* folder : {"inbox", "active", "cancellations", "receipts"}) EXPECT_TRUE(names(folder).empty()) << folder;

    // Finish step 5 done, step 7 not: only the pending receipt is left.
    store().enqueue(request, kNow);
    (void)store().claimNext(kNow);
    store().requestCancellation(request.id);
    crashAt("finish.afterRequestFilesRemoved", [&] { store().finish(receipt); });
    EXPECT_EQ(names("receipts"), std::vector<std::string>{"." + request.id + ".pending"});
    EXPECT_FALSE(store().claimNext(kNow));
    finishedAndAcknowledged();

    // The final rename done, its mode change not.
    store().enqueue(request, kNow);
    (void)store().claimNext(kNow);
    crashAt("finish.afterRename", [&] { store().finish(receipt); });
    finishedAndAcknowledged();

    // The recovery itself interrupted after removing the request files.
    store().enqueue(request, kNow);
    (void)store().claimNext(kNow);
    crashAt("finish.afterPendingWrite", [&] { store().finish(receipt); });
    crashAt("recover.afterRequestFilesRemoved", [&] { (void)store().receipt(request.id); });
    finishedAndAcknowledged();

    // Acknowledgement interrupted between its removals: acknowledging again completes it.
    store().enqueue(request, kNow);
    (void)store().claimNext(kNow);
    store().finish(receipt);
    crashAt("acknowledge.afterRequestFilesRemoved", [&] { store().acknowledgeReceipt(request.id); });
    EXPECT_EQ(store().receipt(request.id), receipt);
    store().acknowledgeReceipt(request.id);
    for (const char* folder : {"inbox", "active", "cancellations", "receipts"}) EXPECT_TRUE(names(folder).empty()) << folder;
}

}  // namespace
