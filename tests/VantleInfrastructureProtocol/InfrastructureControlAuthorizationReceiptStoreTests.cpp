// The bounded receipt log on real files in a stand-in protected state: its place, folder and file
// modes, the newest `limit` receipts, unreadable lines skipped and then dropped, value-shaped
// receipts refused before anything is written, the protected folder's refusals, what the one-time
// move accepts as a log, and appends killed at their steps and at an arbitrary moment by SIGKILL in
// a real child process, after which the log reads and the next append lands whole.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentRuleError.h"
#include "VantleInfrastructureProtocol/InfrastructureControlAuthorizationReceiptStore.h"
#include "VantleInfrastructureProtocol/InfrastructureControlError.h"

#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/ItemStore/ProtectedState.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using Store = InfrastructureControlAuthorizationReceiptStore;

// Each field follows from the arguments alone, so two calls with the same generation and caller
// give equal receipts, and a test can compare what it reads back with a fresh `receiptOf`. The
// time is 1766000000 plus the generation: generation 1 is authorized at 1766000001, the number the
// exact-line test expects.
InfrastructureControlAuthorizationReceipt receiptOf(std::int64_t generation, std::string caller = "deploy-agent") {
    return InfrastructureControlAuthorizationReceipt(std::string(43, 'K'), generation, std::string(64, 'a'), std::string(64, 'b'),
                                                     1'766'000'000 + generation, std::move(caller));
}

// A missing file reads as an empty string, just as an empty one does, so tests that care about the
// difference ask `fs::exists` as well.
std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A final newline adds no extra line, but a torn tail without a newline counts as one and each
// blank line counts too. That makes the count usable against the number of receipts the reader
// returns.
std::vector<std::string> linesOf(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(contentsOf(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The mask drops the file type but keeps the setuid, setgid and sticky bits, so a comparison with
// 0700 also fails if one of those is set. After a failed `stat` the zeroed struct yields 0, and
// the expectation names the path.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Keeps the order `receipts()` returned, so an expected list such as {8, 7, 6} checks newest-first
// order as well as content.
std::vector<std::int64_t> generationsOf(const std::vector<InfrastructureControlAuthorizationReceipt>& receipts) {
    std::vector<std::int64_t> generations;
    for (const auto& receipt : receipts) generations.push_back(receipt.generation);
    return generations;
}

struct ReceiptStoreTest : ::testing::Test {
    testing::ProtectedStateStandIn state;
    fs::path folder() const { return Store().directoryPath(); }
    fs::path file() const { return Store().filePath(); }
    // Each call builds a new store, so no store object lives from one append to the next: what a
    // test reads back has come from the file.
    Store store(std::int64_t limit = Store::defaultLimit) const { return Store(fs::path(Store::defaultFolder), limit); }

    // Every line of the file decodes as a receipt.
    void expectEveryLineAReceipt() const {
        // `receipts()` passes over lines it can't decode, so equal counts mean that no line was
        // skipped.
        const std::vector<std::string> lines = linesOf(file());
        EXPECT_EQ(store().receipts().size(), lines.size()) << contentsOf(file());
    }
};

TEST_F(ReceiptStoreTest, TheFirstAppendMakesAPrivateFolderAndFileOfOneSortedLine) {
    // These reads must come before the first append, which creates the folder; afterwards they
    // could no longer show that reading leaves the disk alone.
    EXPECT_TRUE(store().receipts().empty()) << "a missing log holds none";
    EXPECT_FALSE(fs::exists(folder())) << "reading creates nothing";
    EXPECT_EQ(Store::defaultLimit, 500);
    EXPECT_EQ(Store().directoryPath(), state.userFolder() / "InfrastructureControl" / "v1") << "the log lies in the protected state";

    store().append(receiptOf(1));
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(file()), 0600u);
    // The whole file is compared byte for byte: keys in sorted order, no spaces, the slash in the
    // schema version escaped as `\/`, and one closing newline. A change in the encoder that still
    // decodes to an equal receipt fails here.
    EXPECT_EQ(contentsOf(file()),
              "{\"authorizationDigest\":\"" + std::string(64, 'b') + "\",\"authorizationKeyId\":\"" + std::string(43, 'K') +
                  "\",\"authorizationType\":\"infra-signer-authorization+jws\",\"authorizedAt\":1766000001,\"caller\":\"deploy-agent\","
                  "\"generation\":1,\"policyDigest\":\"" +
                  std::string(64, 'a') +
                  "\",\"purpose\":\"Authorize infrastructure token signer enrollment, revocation, and recovery\","
                  "\"schemaVersion\":\"vantle.infrastructure-control-authorization-receipt\\/v1\",\"status\":\"authorized\"}\n");
    EXPECT_EQ(store().receipts(), std::vector{receiptOf(1)});
}

TEST_F(ReceiptStoreTest, KeepsTheNewestLimitReceiptsOldestFirstInTheFile) {
    // From the sixth append on, the oldest receipt falls out each time: 6 pushes out 1, 7 pushes
    // out 2 and 8 pushes out 3, which leaves 4 to 8.
    for (int generation = 1; generation <= 8; ++generation) store(5).append(receiptOf(generation));
    EXPECT_EQ(linesOf(file()).size(), 5u);
    EXPECT_EQ(generationsOf(store(5).receipts()), (std::vector<std::int64_t>{8, 7, 6, 5, 4}));
    // The file and the reader run in opposite directions: the newest receipt is the last line on
    // disk but the first element of `receipts()`.
    EXPECT_NE(linesOf(file()).back().find("\"generation\":8"), std::string::npos) << "the newest is the last line";
    // A smaller limit cuts the log at the next append; the reader itself applies none.
    store(2).append(receiptOf(9));
    // Append 9 with limit 2 kept only 8 and 9. Reading with limit 5 still gives two, because the
    // others are gone from the file itself.
    EXPECT_EQ(generationsOf(store(5).receipts()), (std::vector<std::int64_t>{9, 8}));
}

TEST_F(ReceiptStoreTest, SkipsUnreadableLinesAndDropsThemAtTheNextAppend) {
    store().append(receiptOf(1));
    {
        // Three lines that are no receipts: plain text, a blank line, and valid JSON with a
        // foreign schema version. The block closes the stream, so the bytes are on file before the
        // next append reads them.
        std::ofstream out(file(), std::ios::app);
        out << "not a receipt\n\n{\"schemaVersion\":\"vantle.other\\/v1\"}\n";
    }
    // The limit of 3 counts receipts, not lines. Were the junk counted, the newest three lines
    // would be the blank one, the foreign document and receipt 2, and receipt 1 would be lost.
    store(3).append(receiptOf(2));
    EXPECT_EQ(generationsOf(store().receipts()), (std::vector<std::int64_t>{2, 1}));
    EXPECT_EQ(linesOf(file()).size(), 2u) << "the garbage, the blank line and the foreign document are gone";

    std::ofstream(file(), std::ios::app) << "\n\n";
    EXPECT_EQ(store().receipts().size(), 2u) << "blank lines are no receipts";
}

TEST_F(ReceiptStoreTest, RefusesAppendsItCannotKeepAndLeavesTheDiskAsItWas) {
    // Zero is the boundary and -1 lies beyond it; both must give the same refusal.
    for (std::int64_t limit : {0, -1}) {
        try {
            store(limit).append(receiptOf(1));
            ADD_FAILURE() << limit;
        } catch (const InfrastructureControlError& error) {
            EXPECT_EQ(error.kind(), InfrastructureControlError::Case::invalid);
            EXPECT_EQ(error.message(), "Infrastructure authorization receipt limit must be positive");
        }
    }
    // The missing folder shows that the limit is refused before the append creates anything.
    EXPECT_FALSE(fs::exists(folder()));

    // A receipt whose caller is shaped like a credential value is not written.
    for (const std::string& caller : {"ghp_" + std::string("A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8"), std::string("AKIAIOSFODNN7EXAMPLEQ")}) {
        try {
            store().append(receiptOf(1, caller));
            ADD_FAILURE() << caller;
        } catch (const InfrastructureControlError& error) {
            EXPECT_EQ(error.kind(), InfrastructureControlError::Case::invalid);
            EXPECT_TRUE(error.message().starts_with("The infrastructure authorization receipt caller was refused because "))
                << error.message();
            // The message may say why the caller was refused but must not contain it, or the
            // refusal would carry the value into whatever shows or logs the error.
            EXPECT_EQ(error.message().find(caller), std::string::npos) << "the refusal never repeats the value";
        }
    }
    EXPECT_FALSE(fs::exists(folder())) << "nothing was written";

    // The refusals of the protected folder pass unchanged: something else in the folder's place,
    (void)ProtectedFolder::open("InfrastructureControl");
    // Opening the parent folder first gives this stream a place to create a plain file at the path
    // where the `v1` folder belongs.
    std::ofstream(folder()) << "mine";
    try {
        store().append(receiptOf(1));
        ADD_FAILURE();
    } catch (const ProtectedFolderError& error) {
        EXPECT_EQ(error.kind(), ProtectedFolderError::Case::unavailable);
        // ENOTDIR is the system's own answer to a file where a directory is needed; the store
        // hands it on without wrapping it in its own error type.
        EXPECT_EQ(error.errorNumber(), ENOTDIR);
    }
    EXPECT_EQ(contentsOf(folder()), "mine");
    // The plain file has to go, or the next append would meet the same refusal instead of making
    // the folder.
    fs::remove(folder());

    // and a copy without the protected group, which neither writes nor reads.
    store().append(receiptOf(1));
    // Taken while the group is still in order, so the comparison at the end shows that the refused
    // append left the bytes alone.
    const std::string before = contentsOf(file());
    TestHooks::setGroupOverride("nogroup");
    for (const auto& [operation, run] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"append", [&] { store().append(receiptOf(2)); }}, {"receipts", [&] { (void)store().receipts(); }}}) {
        try {
            run();
            ADD_FAILURE() << operation << " without the protected group";
        } catch (const ProtectedStateError& error) {
            EXPECT_EQ(std::string(error.what()), ProtectedState::notInstalledSentence) << operation;
        }
    }
    // `ADD_FAILURE` does not leave the test, so the group is put back even when one of the
    // operations wrongly went through.
    TestHooks::setGroupOverride(state.group());
    EXPECT_EQ(contentsOf(file()), before);
}

TEST_F(ReceiptStoreTest, TheOneTimeMoveTakesOnlyWholeLogsOfValueFreeReceipts) {
    // Builds a log line without going through `append`, which is the only way to get a line with a
    // caller that `append` refuses.
    const auto lineFor = [](const InfrastructureControlAuthorizationReceipt& receipt) {
        return stringOf(BridgeJSON::encode(receipt.toJSON())) + "\n";
    };
    const std::string two = lineFor(receiptOf(1)) + lineFor(receiptOf(2));
    // A caller the append would refuse, which no older version could have written.
    const std::string valueShaped = lineFor(receiptOf(3, "AKIAIOSFODNN7EXAMPLEQ"));
    struct Case {
        std::string situation;
        std::string bytes;
        bool adopted;
    };
    // A cut is forgiven only at the tail: 40 characters of a third line with no newline pass,
    // while a complete line that is no receipt refuses the whole log. The last case is 16777217
    // newlines, one byte over 16 MiB; blank lines are accepted elsewhere, so only the size can
    // refuse it.
    const std::vector<Case> cases = {
        {"two receipts", two, true},
        {"an empty log", "", true},
        {"a last line a crash cut short", two + lineFor(receiptOf(3)).substr(0, 40), true},
        {"blank lines between receipts", lineFor(receiptOf(1)) + "\n\n" + lineFor(receiptOf(2)), true},
        {"a line that is not JSON", two + "not a receipt\n", false},
        {"a document of another schema", "{\"schemaVersion\":\"vantle.other\\/v1\"}\n" + two, false},
        {"a value-shaped caller", two + valueShaped, false},
        {"more than the log's bound", std::string(16 * 1024 * 1024 + 1, '\n'), false},
    };
    for (const Case& c : cases) EXPECT_EQ(Store::decodesAsReceiptLog(viewOf(c.bytes)), c.adopted) << c.situation;
}

TEST_F(ReceiptStoreTest, SetsTheFolderAndFileBackToPrivateModes) {
    store().append(receiptOf(1));
    // Opens the folder to 0755 and, below, the file to 0644, so the next append meets modes wider
    // than those it creates.
    fs::permissions(folder(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    store().append(receiptOf(2));
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(file()), 0600u);
}

TEST_F(ReceiptStoreTest, ATornLastLineNeverSwallowsTheNextReceipt) {
    store().append(receiptOf(1));
    const std::string whole = linesOf(file()).front();
    // Half a line and no newline, as a write cut short would leave it. If the next append simply
    // wrote behind it, both would form one unreadable line and receipt 2 would be lost.
    std::ofstream(file(), std::ios::app) << whole.substr(0, whole.size() / 2);
    EXPECT_EQ(generationsOf(store().receipts()), (std::vector<std::int64_t>{1}));
    store().append(receiptOf(2));
    EXPECT_EQ(generationsOf(store().receipts()), (std::vector<std::int64_t>{2, 1}));
    expectEveryLineAReceipt();
}

// A child that appends under the named crash point, killed there by SIGKILL.
void killAppendAt(const Store& store, const char* point, std::int64_t generation) {
    // The child is a copy of this process and works on the same files. It sets the crash point in
    // its own environment only, so later appends in the parent run through.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("VANTLE_TEST_CRASH_POINT", point, 1);
        // A child that outlives the append, with or without an exception, leaves by `_exit`, which
        // skips exit handlers and the fixture's destructors; those belong to the parent.
        try {
            store.append(receiptOf(generation));
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A normal exit means the append never came to the named point, so a misspelt or removed crash
    // point fails here instead of passing unnoticed.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point;
}

TEST_F(ReceiptStoreTest, AnAppendKilledAtEachStepLeavesALogTheNextAppendCompletes) {
    // Fills the log exactly to its limit of 3, so that the fourth append has something to cut.
    for (int generation = 1; generation <= 3; ++generation) store(3).append(receiptOf(generation));
    killAppendAt(store(3), "infrastructure-receipt.after-append", 4);
    EXPECT_EQ(generationsOf(store().receipts()), (std::vector<std::int64_t>{4, 3, 2, 1})) << "the line landed; the cut did not";
    killAppendAt(store(3), "infrastructure-receipt.before-rewrite", 5);
    EXPECT_EQ(store().receipts().front().generation, 5);
    // The log may be over its limit after the two kills; one whole append brings it back. Receipts
    // 4 and 5 come from killed appends and are kept, and the file ends with 4, 5 and 6.
    store(3).append(receiptOf(6));
    EXPECT_EQ(generationsOf(store().receipts()), (std::vector<std::int64_t>{6, 5, 4}));
    expectEveryLineAReceipt();
    EXPECT_EQ(modeOf(file()), 0600u);
}

TEST_F(ReceiptStoreTest, SurvivesAChildKilledWhileItAppends) {
    // The child appends without end; it is killed once it has appended a few receipts, at
    // whatever step it is in then.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Generations rise by one without a gap, which lets the parent recognise a lost receipt
        // from the numbers alone.
        for (std::int64_t generation = 1;; ++generation) {
            try {
                store(20).append(receiptOf(generation));
            } catch (...) {
                ::_exit(1);
            }
        }
    }
    // Bounds the wait, so a child that makes no progress cannot hang the run; the size check after
    // the kill then reports it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // With WNOHANG the call returns the child's id only once it has ended. The child is then
        // already reaped, and `FAIL` leaves before `kill` could be sent to an id no longer its
        // own.
        if (::waitpid(child, &status, WNOHANG) == child) FAIL() << "the appending child ended on its own";
        if (fs::exists(file()) && linesOf(file()).size() >= 12) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // Waiting for the end of the child ensures that nothing writes to the log any more when the
    // parent reads it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    const auto before = store().receipts();
    ASSERT_GE(before.size(), 12u);
    const std::int64_t newest = before.front().generation;
    // Read newest first, each generation must be one less than that before it, as in 15, 14, 13. A
    // jump from 15 to 13 would mean that an append had lost a line.
    for (std::size_t i = 1; i < before.size(); ++i)
        EXPECT_EQ(before[i].generation, before[i - 1].generation - 1) << "no receipt lost in between";

    store(20).append(receiptOf(newest + 1));
    const auto after = store().receipts();
    EXPECT_EQ(after.front().generation, newest + 1);
    // An upper bound and not an exact count: the kill may come before the log has filled to its 20
    // receipts.
    EXPECT_LE(after.size(), 20u);
    expectEveryLineAReceipt();
}

}  // namespace
}  // namespace vantle
