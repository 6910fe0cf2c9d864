// The supervisor's transaction receipts: their rules, their file form, and the store that writes
// each once, finds it by transaction id and keeps the folder bounded.

#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleUpdateProtocol/PrivateUpdateReceiptStore.h"
#include "VantleUpdateProtocol/PrivateUpdateSupervisorError.h"
#include "support/FileContents.h"
#include "support/GoldenCorpus.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using Result = PrivateUpdateTransactionReceipt::Result;
using testing::readText;

// Pads to 32 lower-case hexadecimal digits, the only id form the store takes: 1 becomes "upd_", 31
// zeros and a 1. The 36 characters fit the buffer with room to spare.
std::string transactionIdOf(int number) {
    char text[64];
    std::snprintf(text, sizeof text, "upd_%032x", number);
    return text;
}

// Builds a receipt that passes every rule with its defaults. A higher number is recorded one
// second later, so numbers give the age order that pruning goes by. The quarter second is exact in
// a double, so a receipt read back from its file can be compared for equality.
PrivateUpdateTransactionReceipt receiptOf(int number, Result result = Result::success, std::optional<std::string> failureCode = {}) {
    PrivateUpdateTransactionReceipt receipt;
    receipt.transactionId = transactionIdOf(number);
    receipt.result = result;
    receipt.previousVersion = "0.9.105";
    receipt.candidateVersion = "0.9.106";
    receipt.artifactSHA256 = std::string(64, 'a');
    receipt.targetPathSHA256 = std::string(64, 'b');
    receipt.failureCode = std::move(failureCode);
    receipt.recordedAt = {800000000.25 + number};
    return receipt;
}

// Every refusal must carry the same kind and the same fixed text, whichever rule was broken. An
// exception of another type is not caught here and fails the test by itself.
void expectRefused(const auto& action, const std::string& situation) {
    try {
        action();
        ADD_FAILURE() << situation << ": accepted";
    } catch (const PrivateUpdateSupervisorError& error) {
        EXPECT_EQ(error.kind(), PrivateUpdateSupervisorError::Case::fixedProcessFailed) << situation;
        EXPECT_STREQ(error.what(), "fixed child process failed") << situation;
    }
}

// The fixture never creates the receipts folder itself, so a test can tell whether a write made
// it, or put something else in its place first.
class PrivateUpdateReceiptStoreTest : public ::testing::Test {
protected:
    fs::path folder() const { return temporary.path() / "PrivateUpdateReceipts" / "v1"; }
    // Each call makes a new store on the same folder, so a write and the find after it go through
    // separate objects and meet only on disk.
    PrivateUpdateReceiptStore store(std::size_t limit = PrivateUpdateReceiptStore::defaultLimit) const { return {folder(), limit}; }
    // Lists every entry, not only receipts, so leftover temporary files show up too. The folder
    // must exist, or the iterator throws.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder())) found.insert(entry.path().filename().string());
        return found;
    }

    testing::TemporaryFolder temporary{"vt-update-receipts"};
};

TEST_F(PrivateUpdateReceiptStoreTest, RefusesAReceiptThatBreaksARuleAndTouchesNothing) {
    std::vector<std::pair<std::string, PrivateUpdateTransactionReceipt>> cases;
    // Starts from a rollback without a failure code, which is valid, so the one change made is the
    // only reason for a refusal.
    const auto changed = [&](std::string situation, auto change) {
        PrivateUpdateTransactionReceipt receipt = receiptOf(1, Result::rollbackComplete);
        change(receipt);
        cases.emplace_back(std::move(situation), std::move(receipt));
    };
    changed("another schema", [](auto& r) { r.schemaVersion = "vantle.private-update-receipt.v2"; });
    changed("31 digits in the id", [](auto& r) { r.transactionId.pop_back(); });
    changed("33 digits in the id", [](auto& r) { r.transactionId += "0"; });
    changed("an upper-case id", [](auto& r) { r.transactionId.back() = 'A'; });
    // The replacement has the same length as the prefix, so the digits and the total length stay
    // right and only the prefix is wrong.
    changed("another id prefix", [](auto& r) { r.transactionId.replace(0, 4, "upx_"); });
    changed("no previous version", [](auto& r) { r.previousVersion.clear(); });
    changed("no candidate version", [](auto& r) { r.candidateVersion.clear(); });
    changed("an artifact digest of 63", [](auto& r) { r.artifactSHA256.pop_back(); });
    changed("an upper-case target digest", [](auto& r) { r.targetPathSHA256[0] = 'B'; });
    // The code itself is well formed; it is refused because only a rollback may carry one.
    changed("a success with a failure code", [](auto& r) {
        r.result = Result::success;
        r.failureCode = "candidate-health-timed-out";
    });
    changed("an upper-case failure code", [](auto& r) { r.failureCode = "Candidate-exited"; });
    changed("an underscore in the failure code", [](auto& r) { r.failureCode = "candidate_exited"; });
    // One more than the 80 characters accepted below.
    changed("a failure code of 81", [](auto& r) { r.failureCode = std::string(81, 'a'); });
    // An empty code is not the same as an absent one: absent is allowed, empty is refused.
    changed("an empty failure code", [](auto& r) { r.failureCode = ""; });
    for (const auto& [situation, receipt] : cases) expectRefused([&] { store().write(receipt); }, situation);
    EXPECT_FALSE(fs::exists(folder())) << "a refused receipt makes no folder";

    // The accepted edges: no code, exactly 80 characters, and an ordinary one. A code of dashes
    // alone passes, so the rule limits the characters and the length, not the wording.
    for (const std::optional<std::string>& code : {std::optional<std::string>{}, std::optional<std::string>(std::string(80, '-')),
                                                   std::optional<std::string>("supervisor-fixed-process-failed")})
        EXPECT_NO_THROW(receiptOf(2, Result::rollbackComplete, code).validate());
}

TEST_F(PrivateUpdateReceiptStoreTest, WritesEachReceiptOncePrivatelyAndFindsItByTransaction) {
    const PrivateUpdateTransactionReceipt first = receiptOf(1);
    store().write(first);
    const fs::path file = folder() / (first.transactionId + ".json");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask includes the set-ID and sticky bits, so the mode must be exactly 0600 with none of
    // them set.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(folder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    const std::string written = readText(file);
    EXPECT_EQ(written.find("failureCode"), std::string::npos) << "an absent failure code has no key at all";
    EXPECT_EQ(store().find(first.transactionId), first);

    // A second receipt for the transaction, even another outcome, is refused; the first stays.
    expectRefused([&] { store().write(receiptOf(1, Result::rollbackComplete, "candidate-exited-without-receipt")); }, "a rewrite");
    // Compared byte for byte, so even rewriting the same receipt in another form would show.
    EXPECT_EQ(readText(file), written);

    EXPECT_FALSE(store().find(transactionIdOf(2)).has_value()) << "no receipt of that transaction";
    // Joined to the folder, this text would lead back to the receipt that does exist, so the empty
    // answer can only come from checking the id's form before using it as a path.
    EXPECT_FALSE(store().find("../v1/" + first.transactionId).has_value()) << "not a transaction id";
    // Looking in a folder that does not exist gives an empty answer, not an error.
    EXPECT_FALSE((PrivateUpdateReceiptStore{temporary.path() / "missing"}.find(first.transactionId)).has_value());
    // A file under the id that holds another transaction's receipt is not that transaction's.
    std::ofstream(folder() / (transactionIdOf(3) + ".json")) << written;
    // The file is found under id 3 but its content names transaction 1, so the id inside has to be
    // compared with the one asked for.
    EXPECT_FALSE(store().find(transactionIdOf(3)).has_value());
}

TEST_F(PrivateUpdateReceiptStoreTest, RefusesAFolderReachedThroughALinkAndTightensAWideOne) {
    fs::create_directories(temporary.path() / "elsewhere");
    // Only the parent is made, because the link has to take the folder's own name.
    fs::create_directories(folder().parent_path());
    fs::create_directory_symlink(temporary.path() / "elsewhere", folder());
    expectRefused([&] { store().write(receiptOf(1)); }, "a linked folder");
    EXPECT_TRUE(fs::is_empty(temporary.path() / "elsewhere"));

    // Removes the link itself and leaves its target alone, so a real folder can take the name.
    fs::remove(folder());
    fs::create_directory(folder());
    // Mode 0744, wider than the 0700 the store keeps; the write is expected to narrow it and go
    // on, not to refuse.
    fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    store().write(receiptOf(1));
    EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);
}

// The bound is the newest receipts up to the limit, plus the newest rollback if it is older than
// those. With a limit of 3, receipts 2, 3 and 4 stay beside rollback 1, which makes four files.
// Writing 5 moves the window to 3, 4 and 5, so 2 goes and 1 stays.
TEST_F(PrivateUpdateReceiptStoreTest, KeepsTheNewestReceiptsAndTheNewestRollback) {
    const std::size_t limit = 3;
    store(limit).write(receiptOf(1, Result::rollbackComplete, "candidate-health-timed-out"));
    for (int number = 2; number <= 3; ++number) store(limit).write(receiptOf(number));
    store(limit).write(receiptOf(4));
    EXPECT_EQ(names().size(), 4u) << "the oldest is the newest rollback: nothing is removed";
    store(limit).write(receiptOf(5));
    EXPECT_EQ(names(), (std::set<std::string>{transactionIdOf(1) + ".json", transactionIdOf(3) + ".json", transactionIdOf(4) + ".json",
                                              transactionIdOf(5) + ".json"}));
}

// A kill at any point of a write leaves either no receipt or the whole one, and the store goes on.
TEST_F(PrivateUpdateReceiptStoreTest, AWriteKilledAtAnyPointLeavesNoTornReceipt) {
    store().write(receiptOf(1));
    // The second round writes the same transaction again, which works only because the kill before
    // the write left no receipt behind.
    for (const char* point : {"private-update-receipt.before-write", "private-update-receipt.before-prune"}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The crash point is set in the child alone, so the parent's own store calls run to the
        // end. Leaving through _exit keeps the child from running the parent's test cleanup.
        if (child == 0) {
            ::setenv("VANTLE_TEST_CRASH_POINT", point, 1);
            try {
                store().write(receiptOf(2));
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that ends normally, even after a swallowed exception, fails here: it would mean
        // the crash point was never reached.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point;
        const std::optional<PrivateUpdateTransactionReceipt> found = store().find(transactionIdOf(2));
        // Either outcome is allowed at each point, but nothing in between: a whole receipt that
        // can no longer be replaced, or no file under its name.
        if (found) {
            EXPECT_EQ(*found, receiptOf(2)) << point;
            expectRefused([&] { store().write(receiptOf(2)); }, std::string("a rewrite after ") + point);
        } else {
            EXPECT_FALSE(fs::exists(folder() / (transactionIdOf(2) + ".json"))) << point;
        }
    }
    EXPECT_TRUE(store().find(transactionIdOf(2)).has_value()) << "the write killed before its prune had landed";

    // What a kill inside the rename's preparation leaves: a temporary file, never under a
    // receipt's name. It is not a receipt, it is not pruned, and the write still lands.
    std::ofstream(folder() / ("." + transactionIdOf(3) + ".json.0123456789abcdef.tmp")) << "{\"transactionId\":";
    // The limit of 1 makes this write prune, so the leftover file is put through the pruning as
    // well as the write.
    store(1).write(receiptOf(3));
    EXPECT_EQ(store().find(transactionIdOf(3)), receiptOf(3));
    EXPECT_TRUE(names().contains("." + transactionIdOf(3) + ".json.0123456789abcdef.tmp"));
}

TEST_F(PrivateUpdateReceiptStoreTest, TheFileFormIsTheSortedCompactObjectAndALineFeed) {
    PrivateUpdateTransactionReceipt rollback = receiptOf(7, Result::rollbackComplete, "candidate-exited-without-receipt");
    // JSON allows a slash to be written plain or escaped, so this version makes the stored bytes
    // fix one of the two.
    rollback.candidateVersion = "1.0/beta";
    const Bytes bytes = rollback.fileBytes();
    const std::string stored = testing::expectGoldenBytes("VantleUpdateProtocol/PrivateUpdateTransactionReceipt", stringOf(bytes));
    // Without stored bytes there is nothing for the checks below to read.
    if (stored.empty()) return;
    ASSERT_TRUE(stored.ends_with("}\n"));
    EXPECT_EQ(PrivateUpdateTransactionReceipt::decode(viewOf(stored)), rollback);
    // The distant past passed in must not come back as the date, since the receipt carries its
    // own.
    const auto classification = PrivateUpdateReceiptStore::classify(viewOf(stored), ReferenceDate::distantPast());
    ASSERT_TRUE(classification.has_value());
    EXPECT_EQ(classification->recordedAt, rollback.recordedAt);
    EXPECT_TRUE(classification->isFailure);
    // Read by a plain decoder: a whole-second number and unknown members are fine, a missing one is not.
    const std::string plain = R"({"artifactSHA256":"a","candidateVersion":"c","previousVersion":"p","recordedAt":3,)"
                              R"("result":"success","schemaVersion":"s","targetPathSHA256":"t","transactionId":"x","extra":1})";
    // Decoding does not apply the receipt rules: a digest of "a" and a schema of "s" are read
    // without complaint, so a decoded receipt still needs validate() before its fields are relied
    // on.
    EXPECT_EQ(PrivateUpdateTransactionReceipt::decode(viewOf(plain)).recordedAt, ReferenceDate{3});
    // Missing members give an empty classification, not an exception.
    EXPECT_FALSE(PrivateUpdateReceiptStore::classify(viewOf(R"({"result":"success"})"), ReferenceDate{}).has_value());
}

}  // namespace
}  // namespace vantle
