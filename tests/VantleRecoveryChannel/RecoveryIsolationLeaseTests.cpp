/*
 * These tests run the lease and the finalization journal of a recovery against real files in a
 * folder made for the test. The lease goes from awaiting the helper to active to torn down and is
 * removed on closing; while its file exists, or cannot be ruled out, the isolation gate reports
 * active. The journal records a planned set of stored items before they are written, so reconcile
 * can finish or undo an interrupted restore. Both documents live in one folder, and a new lease is
 * refused while a journal is unsettled.
 */
#include "VantleRecoveryChannel/RecoveryFinalizationJournal.h"
#include "VantleRecoveryChannel/RecoveryIsolationLease.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using LeaseCase = RecoveryIsolationLeaseError::Case;
using JournalCase = RecoveryFinalizationJournalError::Case;
using Phase = RecoveryIsolationPhase;
using Outcome = RecoveryIsolationOutcome;
using Purpose = RecoveryIsolationPurpose;
using testing::readText;

const std::string transaction = "txn_00112233445566778899aabbccddeeff";
const std::string otherTransaction = "txn_ffeeddccbbaa99887766554433221100";
const std::string instance = Base64URL::encode(Bytes(32, 0x42));
const std::string digest = "sha256:" + std::string(64, 'a');

SecretBytes keyOf(std::uint8_t byte) { return SecretBytes(Bytes(32, byte)); }

// Gives the case of a lease error, or nothing when the call succeeds. Other exceptions pass
// through and fail the test, the journal's own error among them, so a begin that is refused by the
// journal's folder check needs journalFailureOf.
std::optional<LeaseCase> leaseFailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const RecoveryIsolationLeaseError& error) {
        return error.kind();
    }
    return std::nullopt;
}

std::optional<JournalCase> journalFailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const RecoveryFinalizationJournalError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// A lease as begin accepts it: awaiting the helper, with no process id, executable digest or
// outcome yet. begin refuses one that is already filled in as active.
RecoveryIsolationLease freshLease(Purpose purpose = Purpose::restorePersonal) {
    return RecoveryIsolationLease{transaction,           instance,     purpose,      1765000000,  true, false,
                                  Phase::awaitingHelper, std::nullopt, std::nullopt, std::nullopt};
}

class RecoveryControlTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse. The protected state has to come
    // first so that the stores and the root path are set up while it is in place, and it goes
    // last.
    testing::ProtectedStateStandIn state;
    RecoveryIsolationLeaseStore leases{keyOf(7)};
    RecoveryFinalizationJournalStore journals = leases.finalizationJournalStore();
    fs::path root = RecoveryControlDirectory::rootPath();
};

// ---- The lease's phases ----

TEST_F(RecoveryControlTest, EveryLeaseTransitionOfThePhaseTable) {
    // before brings a new store into the starting state and is not itself checked; operation is
    // the call under test. after is read from the disk, so a refused operation also shows that the
    // phase it found is still there.
    struct Row {
        const char* situation;
        std::function<void(const RecoveryIsolationLeaseStore&)> before;
        std::function<void(const RecoveryIsolationLeaseStore&)> operation;
        std::optional<LeaseCase> refusal;
        std::optional<Phase> after;  // the phase on disk afterwards; nothing for no lease
    };
    const auto begin = [](const RecoveryIsolationLeaseStore& s) { s.begin(freshLease()); };
    const auto claim = [](const RecoveryIsolationLeaseStore& s) { (void)s.claim(4242, digest); };
    const auto teardown = [](const RecoveryIsolationLeaseStore& s) { (void)s.markTeardownComplete(4242, Outcome::restored); };
    const auto notRunning = [](std::int64_t, const std::string&) { return false; };
    // The initializer list's array lives only as long as the call that made it, so the returned
    // function copies the steps into a vector it owns. Capturing the list itself would leave it
    // pointing at destroyed functions by the time the row runs.
    const auto steps = [](std::initializer_list<std::function<void(const RecoveryIsolationLeaseStore&)>> list) {
        return [list = std::vector(list)](const RecoveryIsolationLeaseStore& s) {
            for (const auto& step : list) step(s);
        };
    };
    // claim or teardown on a lease in the wrong phase gives wrongPhase, as does another process id
    // at teardown, while an argument of the wrong form gives invalidLease. For closing while the
    // helper is awaited, the question whether it runs throws std::logic_error; leaseFailureOf
    // would let that out, so the row passes only if the question is not asked.
    const Row rows[] = {
        {"begin with no lease", steps({}), begin, std::nullopt, Phase::awaitingHelper},
        {"begin beside a lease", steps({begin}), begin, LeaseCase::alreadyActive, Phase::awaitingHelper},
        {"claim while awaiting the helper", steps({begin}), claim, std::nullopt, Phase::active},
        {"claim twice", steps({begin, claim}), claim, LeaseCase::wrongPhase, Phase::active},
        {"claim with no lease", steps({}), claim, LeaseCase::unavailable, std::nullopt},
        {"claim with pid 0", steps({begin}), [](const auto& s) { (void)s.claim(0, digest); }, LeaseCase::invalidLease,
         Phase::awaitingHelper},
        {"claim with an upper-case digest", steps({begin}), [](const auto& s) { (void)s.claim(4242, "sha256:" + std::string(64, 'A')); },
         LeaseCase::invalidLease, Phase::awaitingHelper},
        {"teardown while awaiting the helper", steps({begin}), teardown, LeaseCase::wrongPhase, Phase::awaitingHelper},
        {"teardown of another pid", steps({begin, claim}), [](const auto& s) { (void)s.markTeardownComplete(4243, Outcome::restored); },
         LeaseCase::wrongPhase, Phase::active},
        {"teardown with the purpose's outcome", steps({begin, claim}), teardown, std::nullopt, Phase::teardownComplete},
        {"teardown with cancelled", steps({begin, claim}), [](const auto& s) { (void)s.markTeardownComplete(4242, Outcome::cancelled); },
         std::nullopt, Phase::teardownComplete},
        {"teardown with another purpose's outcome", steps({begin, claim}),
         [](const auto& s) { (void)s.markTeardownComplete(4242, Outcome::enrolled); }, LeaseCase::invalidLease, Phase::active},
        {"teardown twice", steps({begin, claim, teardown}), teardown, LeaseCase::wrongPhase, Phase::teardownComplete},
        {"close after teardown", steps({begin, claim, teardown}), [&](const auto& s) { (void)s.closeAfterHelperExit(notRunning); },
         std::nullopt, std::nullopt},
        {"close while the helper runs", steps({begin, claim}),
         [](const auto& s) {
             (void)s.closeAfterHelperExit([](std::int64_t pid, const std::string& d) { return pid == 4242 && d == digest; });
         },
         LeaseCase::helperStillRunning, Phase::active},
        {"close while awaiting never asks", steps({begin}),
         [](const auto& s) {
             (void)s.closeAfterHelperExit([](std::int64_t, const std::string&) -> bool { throw std::logic_error("asked"); });
         },
         std::nullopt, std::nullopt},
        {"close with no lease", steps({begin, [&](const auto& s) { (void)s.closeAfterHelperExit(notRunning); }}),
         [&](const auto& s) { (void)s.closeAfterHelperExit(notRunning); }, LeaseCase::invalidLease, std::nullopt},
        {"begin with a lease built active", steps({}),
         [](const auto& s) {
             // The process id and digest are filled in, so the lease is consistent for an active
             // one. It is refused all the same: a lease becomes active through claim, not through
             // begin.
             RecoveryIsolationLease lease = freshLease();
             lease.phase = Phase::active;
             lease.helperPID = 1;
             lease.helperExecutableDigest = digest;
             s.begin(lease);
         },
         LeaseCase::invalidLease, std::nullopt},
        {"begin while a restore's journal is unsettled", steps({[](const auto& s) {
             (void)s.finalizationJournalStore().prepare(transaction, instance, {{"svc", "acct"}});
         }}),
         begin, LeaseCase::alreadyActive, std::nullopt},
    };
    for (const Row& row : rows) {
        testing::ProtectedStateStandIn fresh;
        const RecoveryIsolationLeaseStore store(keyOf(7));
        row.before(store);
        EXPECT_EQ(leaseFailureOf([&] { row.operation(store); }), row.refusal) << row.situation;
        const std::optional<RecoveryIsolationLease> lease = store.read();
        EXPECT_EQ(lease ? std::optional(lease->phase) : std::nullopt, row.after) << row.situation;
        // The gate follows the lease's existence and not its phase: it is still active at
        // teardownComplete and opens when closing removes the document. An unsettled journal
        // without a lease does not activate it.
        EXPECT_EQ(RecoveryIsolationGate::isActive(keyOf(7)), row.after.has_value()) << row.situation;
    }
}

TEST_F(RecoveryControlTest, TheLeaseKeepsItsFieldsThroughItsPhases) {
    leases.begin(freshLease(Purpose::enrollPersonal));
    const RecoveryIsolationLease claimed = leases.claim(99, digest);
    EXPECT_EQ(claimed.transactionId, transaction);
    EXPECT_TRUE(claimed.priorAssistLoaded);
    EXPECT_FALSE(claimed.priorPresenceEnabled);
    const RecoveryIsolationLease done = leases.markTeardownComplete(99, Outcome::enrolled);
    EXPECT_EQ(leases.read(), done);
    EXPECT_EQ(leases.closeAfterHelperExit([](std::int64_t, const std::string&) { return false; }), done);
    EXPECT_FALSE(fs::exists(root / "lease.json"));
    // No temporary file stays behind a write.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 0);
}

// ---- What is refused and never adopted ----

TEST_F(RecoveryControlTest, ForeignDocumentsAndFoldersAreRefusedAndLeftAsTheyAre) {
    leases.begin(freshLease());
    const std::string written = readText(root / "lease.json");
    EXPECT_EQ(written.back(), '}');

    // Another key: invalid, the gate stays closed, no new run starts, nothing can close it.
    const RecoveryIsolationLeaseStore other(keyOf(8));
    EXPECT_EQ(leaseFailureOf([&] { (void)other.read(); }), LeaseCase::invalidLease);
    EXPECT_TRUE(RecoveryIsolationGate::isActive(keyOf(8)));
    // begin needs no valid lease to refuse: a document it cannot authenticate counts as present,
    // so it is not overwritten.
    EXPECT_EQ(leaseFailureOf([&] { other.begin(freshLease()); }), LeaseCase::alreadyActive);
    EXPECT_EQ(leaseFailureOf([&] { (void)other.closeAfterHelperExit([](auto, const auto&) { return false; }); }), LeaseCase::invalidLease);
    EXPECT_TRUE(RecoveryIsolationGate::isActive(std::nullopt));
    // A key of 31 bytes is one short of the 32 used elsewhere here. With no key or an unusable one
    // the document cannot be checked, and a lease that cannot be checked counts as active.
    EXPECT_TRUE(RecoveryIsolationGate::isActive(SecretBytes(Bytes(31, 7))));

    // The document a link to a valid copy, or a hard link: invalid.
    fs::copy_file(root / "lease.json", state.root() / "copy.json");
    // The original is moved aside so that it can return as the same file with one link. The
    // symlink and the hard link both lead to copy.json, whose bytes are valid; the refusal comes
    // from the link and not from the content.
    fs::rename(root / "lease.json", state.root() / "kept.json");
    fs::create_symlink(state.root() / "copy.json", root / "lease.json");
    EXPECT_EQ(leaseFailureOf([&] { (void)leases.read(); }), LeaseCase::invalidLease);
    EXPECT_TRUE(RecoveryIsolationGate::isActive(keyOf(7)));
    fs::remove(root / "lease.json");
    fs::create_hard_link(state.root() / "copy.json", root / "lease.json");
    EXPECT_EQ(leaseFailureOf([&] { (void)leases.read(); }), LeaseCase::invalidLease);
    fs::remove(root / "lease.json");
    fs::rename(state.root() / "kept.json", root / "lease.json");
    EXPECT_TRUE(leases.read().has_value());

    // A folder of the wrong mode: refused, not tightened.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // Trouble with the folder is unavailable, trouble with the document is invalidLease. Mode 0750
    // lets the group in, and the valid document inside does not help.
    EXPECT_EQ(leaseFailureOf([&] { (void)leases.read(); }), LeaseCase::unavailable);
    // A new run first asks the journal beside the lease, whose refusal passes on.
    EXPECT_EQ(journalFailureOf([&] { leases.begin(freshLease()); }), JournalCase::unavailable);
    EXPECT_TRUE(RecoveryIsolationGate::isActive(keyOf(7)));
    EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::permissions(root, fs::perms::owner_all);

    // A folder of another owner, where the test may make one.
    if (::geteuid() == 0) {
        // Passing -1 leaves the group as it is. The test runs as root in this branch, so the
        // kernel would let it open the folder anyway; the refusal comes from a check of the owner.
        ASSERT_EQ(::chown(root.c_str(), 65534, static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(leaseFailureOf([&] { (void)leases.read(); }), LeaseCase::unavailable);
        EXPECT_TRUE(RecoveryIsolationGate::isActive(keyOf(7)));
        ASSERT_EQ(::chown(root.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    }

    // A link planted in place of the folder, even to a folder that holds a valid lease.
    fs::rename(root, root.parent_path() / "moved");
    fs::create_directory_symlink(root.parent_path() / "moved", root);
    EXPECT_EQ(leaseFailureOf([&] { (void)leases.read(); }), LeaseCase::unavailable);
    EXPECT_EQ(leaseFailureOf([&] { (void)leases.markTeardownComplete(4242, Outcome::cancelled); }), LeaseCase::unavailable);
    EXPECT_EQ(journalFailureOf([&] { leases.begin(freshLease()); }), JournalCase::unavailable);
    EXPECT_EQ(journalFailureOf([&] { (void)journals.prepare(transaction, instance, {{"svc", "acct"}}); }), JournalCase::unavailable);
    EXPECT_TRUE(RecoveryIsolationGate::isActive(keyOf(7)));
    EXPECT_TRUE(fs::is_symlink(root));
    EXPECT_EQ(readText(root.parent_path() / "moved" / "lease.json"), written);
}

TEST_F(RecoveryControlTest, DocumentsMustBeExactlyWhatTheStoreWrote) {
    leases.begin(freshLease());
    const std::string written = readText(root / "lease.json");
    // Each variant is a new regular file with one link and mode 0600, so it is judged by its bytes
    // alone. The permissions are set explicitly because a new file's mode depends on the umask.
    const auto replaceWith = [&](const std::string& bytes) {
        fs::remove(root / "lease.json");
        std::ofstream(root / "lease.json", std::ios::binary) << bytes;
        fs::permissions(root / "lease.json", fs::perms::owner_read | fs::perms::owner_write);
        return leaseFailureOf([&] { (void)leases.read(); });
    };
    std::string flipped = written;
    // The searched text is 17 characters long, so offset 20 is the fourth character of the
    // authenticator's value. One flipped bit there is enough for a refusal.
    flipped[flipped.find("\"authenticator\":\"") + 20] ^= 0x01;
    EXPECT_EQ(replaceWith(flipped), LeaseCase::invalidLease);
    // Whitespace around a document means nothing to an ordinary JSON parser. Here the bytes have
    // to match what the store writes, so a single space or line feed is refused.
    EXPECT_EQ(replaceWith(" " + written), LeaseCase::invalidLease);
    EXPECT_EQ(replaceWith(written + "\n"), LeaseCase::invalidLease);
    EXPECT_EQ(replaceWith(""), LeaseCase::invalidLease);
    EXPECT_EQ(replaceWith(std::string(16385, ' ')), LeaseCase::invalidLease);
    EXPECT_EQ(replaceWith(written), std::nullopt);

    // A leftover temporary file of an interrupted write disturbs nothing.
    std::ofstream(root / ".vt-isolation-00000000-0000-4000-8000-000000000000.tmp") << "{";
    EXPECT_EQ(leases.claim(7, digest).phase, Phase::active);
}

// Two processes that open a lease at the same moment: the folder's lock serialises them, so
// exactly one lease is written whole and the other process finds it.
TEST_F(RecoveryControlTest, TwoBeginsAtOnceLeaveOneWholeLease) {
    // The pipe is a starting gate. Both children block in read until the parent closes the write
    // end, which ends their reads together, so the two begins run as close in time as the system
    // allows.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        children[i] = ::fork();
        ASSERT_GE(children[i], 0);
        // The child closes its own copy of the write end first; as long as a copy is open, read
        // would not see the end of the pipe. It leaves through _exit, which runs no destructors,
        // so the folder it shares with the parent is not cleaned up by the child.
        if (children[i] == 0) {
            ::close(gate[1]);
            char go = 0;
            (void)::read(gate[0], &go, 1);
            RecoveryIsolationLease lease = freshLease();
            lease.createdAt += i;
            const std::optional<LeaseCase> failure = leaseFailureOf([&] { leases.begin(lease); });
            ::_exit(!failure ? 0 : failure == LeaseCase::alreadyActive ? 1 : 2);
        }
    }
    ::close(gate[0]);
    ::close(gate[1]);
    int outcomes[3] = {0, 0, 0};
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // An exit code above 2 lands in the last count as well and does not index past the array.
        // One 0 and one 1 from two children leave nothing for that count.
        ++outcomes[std::min(WEXITSTATUS(status), 2)];
    }
    EXPECT_EQ(outcomes[0], 1);
    EXPECT_EQ(outcomes[1], 1);
    const std::optional<RecoveryIsolationLease> lease = leases.read();
    ASSERT_TRUE(lease.has_value());
    EXPECT_EQ(lease->phase, Phase::awaitingHelper);
}

TEST_F(RecoveryControlTest, TheGateIsOpenOnlyWhenThereIsCertainlyNoLease) {
    EXPECT_FALSE(RecoveryIsolationGate::isActive(std::nullopt));
    (void)journals.prepare(transaction, instance, {{"svc", "acct"}});
    EXPECT_FALSE(RecoveryIsolationGate::isActive(std::nullopt));
    journals.remove(transaction);
    leases.begin(freshLease());
    EXPECT_TRUE(RecoveryIsolationGate::isActive(keyOf(7)));
}

// ---- How a document reaches the disk ----

// Run only under strace by the test below: one lease and one journal written.
TEST_F(RecoveryControlTest, DISABLED_WritesOneLeaseAndOneJournalForTheTrace) {
    leases.begin(freshLease());
    (void)journals.prepare(transaction, instance, {{"svc", "acct"}});
}

// Each document is written whole to a temporary file, which is synced before it takes the name;
// the folder is synced after the rename, and only then is the document read back.
TEST_F(RecoveryControlTest, EachDocumentIsSyncedRenamedThenItsFolderSyncedThenReadBack) {
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace (scripts/install-deps)";
    const fs::path trace = state.root() / "trace.txt";
    ChildProcessOptions options;
    options.executable = "/usr/bin/strace";
    // -y makes strace print the path behind each descriptor, without which an fsync line would
    // show a bare number and could not be matched to a file. -f follows child processes and
    // threads. The link /proc/self/exe is resolved here because it names whichever process reads
    // it, and this has to be the test program.
    options.arguments = {"-f",
                         "-qq",
                         "-y",
                         "-e",
                         "trace=openat,renameat2,fsync",
                         "-o",
                         trace.string(),
                         fs::read_symlink("/proc/self/exe").string(),
                         "--gtest_filter=RecoveryControlTest.DISABLED_WritesOneLeaseAndOneJournalForTheTrace",
                         "--gtest_also_run_disabled_tests"};
    // The sanitizers' leak check cannot run in a traced process and would end it with a failure.
    options.environment = {"PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"};
    const ChildProcess::Result run = ChildProcess::run(options, {}, std::chrono::seconds(60));
    ASSERT_TRUE(run.status.exited && run.status.code == 0) << stringOf(run.standardOutput) << stringOf(run.standardError);
    std::vector<std::string> lines;
    {
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    // Index of the first matching line at or after from, or the number of lines when there is
    // none. Comparing with lines.size() therefore tells a missing call from a found one.
    const auto first = [&](std::size_t from, const std::function<bool(const std::string&)>& matches) {
        for (std::size_t index = from; index < lines.size(); ++index)
            if (matches(lines[index])) return index;
        return lines.size();
    };
    const auto has = [](const std::string& line, std::initializer_list<const char*> parts) {
        return std::all_of(parts.begin(), parts.end(), [&](const char* part) { return line.find(part) != std::string::npos; });
    };
    for (const std::string document : {"lease.json", "keychain-finalization.json"}) {
        const std::string named = "\"" + document + "\"";
        const std::size_t rename = first(0, [&](const std::string& l) { return has(l, {"renameat2(", named.c_str()}); });
        ASSERT_LT(rename, lines.size()) << document << ": no rename onto the name";
        // The temporary name the rename moves: its file was synced before.
        const std::string& renameLine = lines[rename];
        // The first quoted text on a renameat2 line is the old name, the new name being the
        // second. From renameat2(5</x/v2>, "a.tmp", 5</x/v2>, "lease.json", ...) this takes a.tmp.
        const std::size_t quote = renameLine.find('"');
        const std::string temporary = renameLine.substr(quote + 1, renameLine.find('"', quote + 1) - quote - 1);
        ASSERT_NE(temporary, document);
        const std::size_t created = first(0, [&](const std::string& l) {
            return has(l, {"openat(", ("\"" + temporary + "\"").c_str(), "O_CREAT"});
        });
        ASSERT_LT(created, rename) << document << ": the temporary file is made first";
        const std::size_t fileSync = first(created, [&](const std::string& l) { return has(l, {"fsync(", temporary.c_str()}); });
        EXPECT_LT(fileSync, rename) << document << ": the temporary file is synced before the rename";
        // The folder is known by the end of the path that -y prints for its descriptor, /v2>. The
        // search starts at the rename, so a sync of the folder from before it does not satisfy the
        // check.
        const std::size_t folderSync = first(rename, [&](const std::string& l) { return has(l, {"fsync(", "/v2>"}); });
        ASSERT_LT(folderSync, lines.size()) << document << ": the folder is synced after the rename";
        const std::size_t readBack = first(rename, [&](const std::string& l) { return has(l, {"openat(", named.c_str(), "O_RDONLY"}); });
        ASSERT_LT(readBack, lines.size()) << document << ": the document is read back";
        EXPECT_LT(folderSync, readBack) << document << ": read back only once the folder is synced";
    }
}

// A document that reads back as other than what was written (a file system that lost or mangled
// the write, another writer in between) is never reported as written: the change is refused,
// for the lease and the journal, made or replaced.
TEST_F(RecoveryControlTest, ADocumentReadBackAsOtherThanWrittenIsRefused) {
    const auto begin = [](const RecoveryIsolationLeaseStore& s) { s.begin(freshLease()); };
    const auto prepare = [](const RecoveryFinalizationJournalStore& j) { (void)j.prepare(transaction, instance, {{"svc", "acct"}}); };
    struct Row {
        const char* write;
        std::string_view document;
        std::function<void(const RecoveryIsolationLeaseStore&, const RecoveryFinalizationJournalStore&)> before, operation;
        bool lease;
    };
    const std::vector<Row> rows{
        {"a new lease", RecoveryIsolationLeaseStore::documentName, [](const auto&, const auto&) {},
         [&](const auto& s, const auto&) { begin(s); }, true},
        {"a lease replaced", RecoveryIsolationLeaseStore::documentName, [&](const auto& s, const auto&) { begin(s); },
         [](const auto& s, const auto&) { (void)s.claim(4242, digest); }, true},
        {"a new journal", RecoveryFinalizationJournalStore::documentName, [](const auto&, const auto&) {},
         [&](const auto&, const auto& j) { prepare(j); }, false},
        {"a journal replaced", RecoveryFinalizationJournalStore::documentName, [&](const auto&, const auto& j) { prepare(j); },
         [](const auto&, const auto& j) { (void)j.markKeychainCommitted(transaction, instance); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.write);
        fs::remove_all(root);
        row.before(leases, journals);
        // Between the folder's sync after the rename and the read-back, the document's bytes change
        // in place: still one regular file of one link, mode 0600, only one byte other.
        const fs::path document = root / std::string(row.document);
        // Folder syncs that come before any file sync are passed over, and the change is made
        // once. Together the two flags place it after the document's own bytes were synced.
        bool fileSynced = false, changed = false;
        TestHooks::setDurableWriteObserver([&](std::string_view event) {
            if (event == "file synchronised") fileSynced = true;
            if (event != "folder synchronised" || !fileSynced || changed || !fs::exists(document)) return;
            // A last byte of '}' becomes a space, so the length stays the same. Truncating and
            // rewriting in place keeps the file's mode and its single link, which leaves the
            // content as the difference to find.
            std::string bytes = readText(document);
            bytes.back() = bytes.back() == '}' ? ' ' : '}';
            std::ofstream(document, std::ios::binary | std::ios::trunc) << bytes;
            changed = true;
        });
        if (row.lease) {
            EXPECT_EQ(leaseFailureOf([&] { row.operation(leases, journals); }), LeaseCase::unavailable);
        } else {
            EXPECT_EQ(journalFailureOf([&] { row.operation(leases, journals); }), JournalCase::unavailable);
        }
        // The observer refers to variables of this pass of the loop, so it has to be removed
        // before they go out of scope; a later write would otherwise use dead references.
        TestHooks::setDurableWriteObserver(nullptr);
        EXPECT_TRUE(changed) << "the document was never changed before its read-back";
    }
}

// ---- The finalization journal ----

TEST_F(RecoveryControlTest, EveryJournalTransitionOfThePhaseTable) {
    const std::vector<RecoveryFinalizationTarget> targets{{"svc", "b"}, {"svc", "a"}};
    // The targets are given as b, a, yet the ids come out ascending, so the same plan in another
    // order gives an equal journal. Preparing it again returns that journal and is not an error.
    const RecoveryFinalizationJournal prepared = journals.prepare(transaction, instance, targets);
    EXPECT_EQ(prepared.phase, RecoveryFinalizationPhase::prepared);
    EXPECT_EQ(prepared.expectedTargetIds.size(), 2u);
    EXPECT_LT(prepared.expectedTargetIds[0], prepared.expectedTargetIds[1]);
    EXPECT_EQ(journals.prepare(transaction, instance, {targets[1], targets[0]}), prepared);
    EXPECT_EQ(journalFailureOf([&] { (void)journals.prepare(otherTransaction, instance, targets); }), JournalCase::alreadyPrepared);
    EXPECT_EQ(journalFailureOf([&] { (void)journals.markKeychainCommitted(transaction, Base64URL::encode(Bytes(32, 1))); }),
              JournalCase::wrongTransaction);
    EXPECT_EQ(journals.read(), prepared);
    EXPECT_EQ(journals.markKeychainCommitted(transaction, instance).phase, RecoveryFinalizationPhase::keychainCommitted);
    EXPECT_EQ(journals.markKeychainCommitted(transaction, instance).phase, RecoveryFinalizationPhase::keychainCommitted);
    EXPECT_EQ(journalFailureOf([&] { journals.remove(otherTransaction); }), JournalCase::wrongTransaction);
    EXPECT_TRUE(journals.read().has_value());
    journals.remove(transaction);
    EXPECT_FALSE(journals.read().has_value());
    // Removing is repeatable: with no journal left the call simply returns. Committing without one
    // is refused as invalidJournal.
    journals.remove(transaction);
    EXPECT_EQ(journalFailureOf([&] { (void)journals.markKeychainCommitted(transaction, instance); }), JournalCase::invalidJournal);
}

TEST_F(RecoveryControlTest, RefusedPlansWriteNothing) {
    std::vector<RecoveryFinalizationTarget> tooMany;
    for (int i = 0; i < 1025; ++i) tooMany.push_back({"svc", "account-" + std::to_string(i)});
    const struct {
        const char* situation;
        std::vector<RecoveryFinalizationTarget> targets;
        std::string transactionId;
    } rows[] = {
        {"no targets", {}, transaction},
        {"1025 targets", tooMany, transaction},
        {"the same target twice", {{"svc", "a"}, {"svc", "a"}}, transaction},
        {"an account with a line feed", {{"svc", "a\nb"}}, transaction},
        {"an account of 513 bytes", {{"svc", std::string(513, 'a')}}, transaction},
        {"an empty account", {{"svc", ""}}, transaction},
        {"an upper-case transaction id", {{"svc", "a"}}, "txn_00112233445566778899AABBCCDDEEFF"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(journalFailureOf([&] { (void)journals.prepare(row.transactionId, instance, row.targets); }), JournalCase::invalidJournal)
            << row.situation;
        EXPECT_FALSE(fs::exists(root / "keychain-finalization.json")) << row.situation;
    }
    EXPECT_EQ(journalFailureOf([&] { (void)journals.transactionTag("txn_00112233445566778899AABBCCDDEEFF"); }),
              JournalCase::wrongTransaction);
    const RecoveryFinalizationJournalStore otherKey(keyOf(9));
    EXPECT_EQ(journals.targetId({"svc", "a"}), journals.targetId({"svc", "a"}));
    EXPECT_EQ(journals.targetId({"svc", "a"}).size(), 50u);
    // Target ids depend on the key, so another key gives another id for the same pair, and a
    // journal written under one key is invalid under another.
    EXPECT_NE(journals.targetId({"svc", "a"}), otherKey.targetId({"svc", "a"}));
    (void)journals.prepare(transaction, instance, {{"svc", "a"}});
    EXPECT_EQ(journalFailureOf([&] { (void)otherKey.read(); }), JournalCase::invalidJournal);
}

// The protected item store as reconcile sees it, kept in files so that a process killed in the
// middle of a restore leaves behind exactly what it wrote: one file per item, named by its
// reference, holding service, account and the hex of its tag.
class FileItemStore : public RecoveryFinalizationKeychainAccess {
public:
    // The folder is made at once because iterating over a missing one would throw, and both
    // recoveryItems and count iterate.
    explicit FileItemStore(fs::path folder) : folder_(std::move(folder)) { fs::create_directories(folder_); }
    // For service svc and account a the file is svc.a, with three lines. The tag is stored as
    // Base64url text, which contains no line feed, so getline reads each part back whole.
    void add(const RecoveryFinalizationTarget& target, ByteView tag) {
        const std::string name = target.service + "." + target.account;
        std::ofstream(folder_ / name) << target.service << '\n' << target.account << '\n' << Base64URL::encode(tag);
    }
    // Finds items by tag alone and does not consult the journal's targets. The file name serves as
    // the persistent reference, so deleteRecoveryItem can turn it straight back into a path.
    std::vector<RecoveryFinalizationKeychainItem> recoveryItems(ByteView tag) override {
        std::vector<RecoveryFinalizationKeychainItem> items;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            std::ifstream in(entry.path());
            RecoveryFinalizationKeychainItem item;
            std::string itemTag;
            std::getline(in, item.target.service);
            std::getline(in, item.target.account);
            std::getline(in, itemTag);
            if (itemTag != Base64URL::encode(tag)) continue;
            const std::string name = entry.path().filename().string();
            item.persistentReference = Bytes(name.begin(), name.end());
            items.push_back(std::move(item));
        }
        return items;
    }
    void deleteRecoveryItem(ByteView reference) override {
        if (failDeletes) throw std::runtime_error("the item store refused");
        fs::remove(folder_ / std::string(reference.begin(), reference.end()));
    }
    std::size_t count() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), fs::directory_iterator())); }
    bool failDeletes = false;

private:
    fs::path folder_;
};

TEST_F(RecoveryControlTest, ReconcileRollsForwardOrBackAsTheStoredItemsSay) {
    FileItemStore items(state.root() / "items");
    const std::vector<RecoveryFinalizationTarget> targets{{"svc", "a"}, {"svc", "b"}};
    const Bytes tag = journals.transactionTag(transaction);
    EXPECT_EQ(journals.reconcile(items), RecoveryFinalizationResolution::noJournal);

    (void)journals.prepare(transaction, instance, targets);
    // One of the two planned items is in place, as after an interruption in the middle. The item
    // added next carries a different tag and does not belong to this transaction, so the roll back
    // must leave it alone.
    items.add(targets[0], tag);
    items.add({"other", "untagged"}, Bytes(32, 0));
    items.failDeletes = true;
    EXPECT_THROW((void)journals.reconcile(items), std::runtime_error);
    // The journal outlives a failed roll back; were it removed first, the item left over would
    // have no record to clean it up by.
    EXPECT_TRUE(journals.read().has_value());
    items.failDeletes = false;
    EXPECT_EQ(journals.reconcile(items), RecoveryFinalizationResolution::rolledBack);
    EXPECT_EQ(items.count(), 1u);
    EXPECT_FALSE(journals.read().has_value());

    (void)journals.prepare(transaction, instance, targets);
    items.add(targets[0], tag);
    items.add(targets[1], tag);
    EXPECT_EQ(journals.reconcile(items), RecoveryFinalizationResolution::restored);
    // With both items in place the restore is rolled forward, and the journal stays as
    // keychainCommitted. reconcile therefore gives the same answer when it runs again.
    EXPECT_EQ(journals.read()->phase, RecoveryFinalizationPhase::keychainCommitted);
    EXPECT_EQ(journals.reconcile(items), RecoveryFinalizationResolution::restored);
    fs::remove(state.root() / "items" / "svc.b");
    // Once committed, a missing item can no longer mean an unfinished write, so it is neither
    // rolled back nor accepted. Of three items, svc.b was removed by hand, and the two left are
    // untouched.
    EXPECT_EQ(journalFailureOf([&] { (void)journals.reconcile(items); }), JournalCase::inconsistentKeychain);
    EXPECT_EQ(items.count(), 2u);
}

// The registry files of a plan: kept in order with their keyed digests, read back as written, and
// refused whole (nothing written) when a path could name anything but a plain file below its
// folder, a digest is not the journal's form, or one file is listed twice.
TEST_F(RecoveryControlTest, APlansRegistryFilesAreJournaledOrTheWholePlanRefused) {
    using Location = RecoveryFinalizationFileLocation;
    const std::vector<RecoveryFinalizationTarget> targets{{"svc", "a"}};
    // The digest covers the location, the path and the content: changing the location, or adding
    // one space to the content, gives another. Its 48 characters are the five of file_ and 43
    // more, the length of 32 bytes in unpadded Base64url.
    const std::string digest = journals.fileDigest(Location::protectedState, "Groups/v1/groups.json", viewOf("{}"));
    EXPECT_TRUE(digest.starts_with("file_"));
    EXPECT_EQ(digest.size(), 48u);
    EXPECT_NE(digest, journals.fileDigest(Location::support, "Groups/v1/groups.json", viewOf("{}")));
    EXPECT_NE(digest, journals.fileDigest(Location::protectedState, "Groups/v1/groups.json", viewOf("{} ")));

    const std::vector<RecoveryFinalizationFile> files{{Location::support, "ProjectKeys/v1/projects.json", digest},
                                                      {Location::protectedState, "Groups/v1/groups.json", digest}};
    const RecoveryFinalizationJournal prepared = journals.prepare(transaction, instance, targets, files);
    ASSERT_EQ(prepared.registryFiles.size(), 2u);
    // The support file was listed first and comes back second, so the journal puts the files in an
    // order of its own.
    EXPECT_EQ(prepared.registryFiles[0].location, Location::protectedState);
    EXPECT_EQ(journals.read(), prepared);
    EXPECT_EQ(journals.prepare(transaction, instance, targets, files), prepared);
    EXPECT_EQ(journalFailureOf([&] { (void)journals.prepare(transaction, instance, targets); }), JournalCase::alreadyPrepared);
    journals.remove(transaction);

    // In turn: an absolute path, one that climbs out of its folder, an empty component, a line
    // feed, an empty path, a digest with the wrong prefix, and one file twice. substr(5) drops
    // file_ so that the rest of the digest stays good.
    const std::vector<std::vector<RecoveryFinalizationFile>> refused{
        {{Location::protectedState, "/etc/groups.json", digest}},
        {{Location::protectedState, "Groups/../../groups.json", digest}},
        {{Location::protectedState, "Groups//groups.json", digest}},
        {{Location::protectedState, "Groups/v1/groups\n.json", digest}},
        {{Location::protectedState, "", digest}},
        {{Location::protectedState, "Groups/v1/groups.json", "target_" + digest.substr(5)}},
        {{Location::protectedState, "Groups/v1/groups.json", digest}, {Location::protectedState, "Groups/v1/groups.json", digest}},
    };
    for (const std::vector<RecoveryFinalizationFile>& plan : refused) {
        SCOPED_TRACE(plan[0].path);
        EXPECT_EQ(journalFailureOf([&] { (void)journals.prepare(transaction, instance, targets, plan); }), JournalCase::invalidJournal);
        EXPECT_FALSE(journals.read().has_value());
    }
}

// A restore killed at each step of its journaled write is found at the next start and settled:
// rolled back before every planned item is in place, rolled forward after.
TEST_F(RecoveryControlTest, AKillAtEachStepOfAJournaledWriteIsSettledAtTheNextStart) {
    const std::vector<RecoveryFinalizationTarget> targets{{"svc", "a"}, {"svc", "b"}, {"svc", "c"}};
    struct Row {
        // With 3 steps done the journal and items a and b are written and the kill comes before c:
        // two of three items, so both are removed. With 4 done every item is in place although the
        // journal still says prepared, and the restore is completed.
        int stepsDone;
        RecoveryFinalizationResolution resolution;
        std::size_t itemsLeft;
    };
    // Steps: 1 prepare, 2-4 the three items, 5 commit, 6 remove.
    const Row rows[] = {
        {0, RecoveryFinalizationResolution::noJournal, 0},  {1, RecoveryFinalizationResolution::rolledBack, 0},
        {2, RecoveryFinalizationResolution::rolledBack, 0}, {3, RecoveryFinalizationResolution::rolledBack, 0},
        {4, RecoveryFinalizationResolution::restored, 3},   {5, RecoveryFinalizationResolution::restored, 3},
        {6, RecoveryFinalizationResolution::noJournal, 3},
    };
    for (const Row& row : rows) {
        testing::ProtectedStateStandIn fresh;
        const RecoveryFinalizationJournalStore store(keyOf(7));
        FileItemStore items(fresh.root() / "items");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const auto step = [&](int number) {
                // SIGKILL cannot be caught and runs no destructors, so the child stops with its
                // files just as they are and does not remove the folder the parent still needs.
                if (number > row.stepsDone) ::raise(SIGKILL);
            };
            step(1);
            (void)store.prepare(transaction, instance, targets);
            for (std::size_t i = 0; i < targets.size(); ++i) {
                step(2 + static_cast<int>(i));
                items.add(targets[i], store.transactionTag(transaction));
            }
            step(5);
            (void)store.markKeychainCommitted(transaction, instance);
            step(6);
            store.remove(transaction);
            ::raise(SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // An exit of another kind would mean that the child failed before reaching its step, and
        // the row would then prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << row.stepsDone;
        EXPECT_EQ(store.reconcile(items), row.resolution) << row.stepsDone;
        EXPECT_EQ(items.count(), row.itemsLeft) << row.stepsDone;
        const std::optional<RecoveryFinalizationJournal> after = store.read();
        // A completed restore keeps its journal, even where the kill came before the commit:
        // reconcile has made that step itself. A roll back leaves none.
        if (row.resolution == RecoveryFinalizationResolution::restored) {
            ASSERT_TRUE(after.has_value());
            EXPECT_EQ(after->phase, RecoveryFinalizationPhase::keychainCommitted);
        } else {
            EXPECT_FALSE(after.has_value()) << row.stepsDone;
        }
    }
}

}  // namespace
}  // namespace vantle
