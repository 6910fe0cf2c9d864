// The start-up reconciliation of a lease a run left behind, through the real lease, journal, item
// store and helper-running predicate: what it settles, what it leaves, and a restore killed at
// each step of its write.

#include "Vantle/Recovery/Launch/RecoveryIsolationStartupReconciler.h"
#include "VantlePlatform/CodeIdentity/ExecutableDigests.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantleRecoveryProtocol/RecoverySourceCatalog.h"
#include "VantleRecoveryWriter/RecoveryKeychainStateWriter.h"
#include "VantleRecoveryWriter/SystemRecoveryFinalizationKeychainAccess.h"
#include "support/RecoveryLaunchFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace vantle {
namespace {

namespace fs = std::filesystem;

// Resolves the link in /proc/self/exe and hashes the program file it names. The "sha256:" prefix
// belongs to the form in which a lease keeps its helper's digest: claimed with this value and a
// live pid of this program, a lease counts as held by a running helper.
std::string digestOfThisProgram() {
    const FileDescriptor self = FileDescriptor::openForReading(fs::read_symlink("/proc/self/exe"));
    return "sha256:" + ExecutableDigests::sha256Hex(self.get()).value();
}

// A process that has ended: a child reaped at once.
std::int64_t goneProcess() {
    // The child must be reaped before its pid is returned. Unreaped it would stay a zombie, and
    // its pid would still exist.
    const pid_t child = ::fork();
    // _exit ends the child without running exit handlers or flushing output buffers copied from
    // the test program.
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// Supplies one transaction and one helper identity to the tests. A lease is begun first and
// claimed for a pid and digest afterwards, so a test can stop between the two steps.
class RecoveryIsolationTest : public testing::RecoveryLaunchFixture {
protected:
    static constexpr const char* transactionId = "txn_00112233445566778899aabbccddeeff";
    static constexpr const char* helperInstanceId = "aGVscGVyLWluc3RhbmNlLWlkLWZvci10aGUtdGVzdHM";

    // Builds a new store on each call. What begin() and claim() leave must therefore be found
    // again from the key and the files, as a newly started app would find it.
    RecoveryIsolationLeaseStore store() const { return RecoveryIsolationLeaseStore(leaseKey()); }
    // The default creation time lies in 2023, far past any short grace period. A test about a
    // lease still waiting for its helper has to pass a time of its own.
    void begin(RecoveryIsolationPurpose purpose, std::int64_t createdAt = 1700000000, bool priorAssistLoaded = false) {
        RecoveryIsolationLease lease;
        lease.transactionId = transactionId;
        lease.helperInstanceId = helperInstanceId;
        lease.purpose = purpose;
        lease.createdAt = createdAt;
        lease.priorAssistLoaded = priorAssistLoaded;
        store().begin(lease);
    }
};

TEST_F(RecoveryIsolationTest, WithoutALeaseNothingIsReadOrChanged) {
    RecoveryIsolationStartupReconciler::run();
    EXPECT_FALSE(recoveryIsolationIsActive());
    // The reconciliation must not create the lease's authentication key as a side effect when
    // there is no lease to check.
    EXPECT_FALSE(RecoveryIsolationAuthenticationKeyStore::forCurrentPosture().load());
}

TEST_F(RecoveryIsolationTest, ALeaseWhoseHelperIsGoneIsSettledAsCancelled) {
    struct Case {
        const char* name;
        RecoveryIsolationPurpose purpose;
        // A function rather than a value, so the short-lived child is forked when the case runs
        // and not when the table is built.
        std::function<std::int64_t()> pid;
        std::string digest;
    };
    // Each case breaks one half of the helper's identity. The first has the right digest but a
    // dead pid, the second a live pid but another program's digest; either mismatch is enough to
    // settle the lease.
    const Case cases[] = {
        {"the helper has exited", RecoveryIsolationPurpose::enrollPersonal, goneProcess, digestOfThisProgram()},
        {"its pid now runs another program", RecoveryIsolationPurpose::createPhrase, [] { return std::int64_t(::getpid()); },
         "sha256:" + std::string(64, '0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        begin(c.purpose);
        store().claim(c.pid(), c.digest);
        // Shows that the lease did close the gate, so the false after run() is the
        // reconciliation's doing.
        EXPECT_TRUE(recoveryIsolationIsActive());
        RecoveryIsolationStartupReconciler::run();
        EXPECT_FALSE(lease());
        EXPECT_FALSE(recoveryIsolationIsActive());
    }
}

TEST_F(RecoveryIsolationTest, ALeaseWhoseHelperStillRunsIsLeftInPlace) {
    begin(RecoveryIsolationPurpose::enrollPersonal);
    // This test process plays the helper: its pid is alive and its digest matches, so both halves
    // of the identity hold.
    store().claim(::getpid(), digestOfThisProgram());
    RecoveryIsolationStartupReconciler::run();
    EXPECT_TRUE(lease());
    EXPECT_TRUE(recoveryIsolationIsActive());
}

TEST_F(RecoveryIsolationTest, ALeaseAwaitingItsHelperIsLeftToItsAppForAMoment) {
    // run() takes no time argument, so the lease's age has to be set against the real clock.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    begin(RecoveryIsolationPurpose::createPhrase, now);
    RecoveryIsolationStartupReconciler::run();
    EXPECT_TRUE(lease());
    // Clears the fresh lease by answering that no helper runs, so the second lease starts from an
    // empty store.
    store().closeAfterHelperExit([](std::int64_t, const std::string&) { return false; });
    // One second beyond the grace period. Time passing during the test only makes the lease older,
    // so the outcome does not depend on how fast the test runs.
    begin(RecoveryIsolationPurpose::createPhrase, now - RecoveryIsolationStartupReconciler::awaitingHelperGraceSeconds - 1);
    RecoveryIsolationStartupReconciler::run();
    EXPECT_FALSE(lease());
}

TEST_F(RecoveryIsolationTest, ALeaseThatDoesNotAuthenticateKeepsTheGateClosed) {
    // Written under another key, as after the key was lost.
    RecoveryIsolationLeaseStore other(SecureRandom::secretBytes(32));
    // Never claimed and dated 2023: with a key that fits, its age alone would let it be settled.
    // What keeps it in place is the failed authentication.
    RecoveryIsolationLease lease;
    lease.transactionId = transactionId;
    lease.helperInstanceId = helperInstanceId;
    lease.createdAt = 1700000000;
    other.begin(lease);
    (void)leaseKey();
    RecoveryIsolationStartupReconciler::run();
    // Looks for the file itself, since the lease was written under a key that the fixture's own
    // store does not hold.
    EXPECT_TRUE(fs::exists(RecoveryIsolationLeaseStore::rootPath() / "lease.json"));
    EXPECT_TRUE(recoveryIsolationIsActive());
}

TEST_F(RecoveryIsolationTest, AJournalBesideALeaseWithoutOneFailsClosed) {
    begin(RecoveryIsolationPurpose::enrollPersonal);
    store().claim(goneProcess(), digestOfThisProgram());
    // The same purpose with a dead helper is settled when no journal exists, so this entry is the
    // one thing that holds the lease back.
    store().finalizationJournalStore().prepare(transactionId, helperInstanceId, {{"brassfield.quillmark.device-identity", "v1"}});
    ::testing::internal::CaptureStderr();
    RecoveryIsolationStartupReconciler::run();
    // Compares the whole captured text, so any further output to stderr fails the test too.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), RecoveryIsolationStartupReconciler::failedClosedMessage);
    EXPECT_TRUE(lease());
    EXPECT_TRUE(recoveryIsolationIsActive());
}

// The app killed at each step of the restore's write: the next start's reconciliation leaves the
// whole restore or nothing of it, with no tagged item, and the lease settled accordingly.
TEST_F(RecoveryIsolationTest, ARestoreKilledAtEachStepIsSettledAtTheNextStart) {
    // Takes the first operator entry of the catalog, bound by value, so source and account match
    // what the writer will look up.
    const auto [operatorSource, operatorAccount] = *RecoveryClassificationCatalog::rewrapOperatorKeychainAccounts().begin();
    struct Case {
        const char* point;
        bool restored;
    };
    // The device item is the turning point. A kill before it is written is rolled back, and a kill
    // after it is carried through to a whole restore. The last point is reached only while rolling
    // back, so it ends with nothing restored.
    const Case cases[] = {
        {"recovery-writer.after-prepare", false},
        {"recovery-writer.after-registry-file", false},
        {"recovery-writer.after-item", false},
        {"recovery-writer.after-device-item", true},
        {"recovery-writer.after-verify", true},
        {"recovery-writer.after-commit", true},
        {"recovery-writer.before-journal-removal", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        testing::ProtectedStateStandIn state;
        // Clears the support folder so that no file of the previous case can decide this one.
        fs::remove_all(support());
        begin(RecoveryIsolationPurpose::restorePersonal);
        // The claim names a dead process from the start, so the reconciliation after the kill
        // finds the helper gone.
        store().claim(goneProcess(), digestOfThisProgram());
        std::vector<RecoveryVaultRestoredRecord> records;
        auto record = [](std::string source, std::string_view value, std::string id) {
            RecoveryVaultRestoredRecord made;
            made.sourceId = std::move(source);
            made.recordId = std::move(id);
            made.classification = RecoveryClassification::rewrapOnRestore;
            made.value = SecretBytes(viewOf(value));
            return made;
        };
        records.push_back(record("dynamic:registry/groups", "{}", "rec_1"));
        records.push_back(record(operatorSource, "operator-secret", "rec_2"));
        // The before-journal-removal point lies in the rollback: a stranger's tagged item fails
        // the verification first.
        const Bytes tag = store().finalizationJournalStore().transactionTag(transactionId);
        if (std::string(c.point) == "recovery-writer.before-journal-removal") {
            KeychainItems().add("brassfield.quillmark.operator-credentials", "planted", viewOf("x"), tag);
        }
        // The writer runs in a child because the crash point kills its whole process. The crash
        // variable is set there too, so the reconciliation and the retry in the parent run without
        // it.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setenv("VANTLE_TEST_CRASH_POINT", c.point, 1);
            // An exception must not leave the child, or it would unwind into the test runner and
            // carry on as a second copy of it.
            try {
                RecoveryKeychainStateWriter writer(transactionId, helperInstanceId, leaseKey(),
                                                   RecoveryKeychainStorageBackend::dataProtection, nullptr, support());
                writer.writeRestoredState(records, RecoveryDeviceIdentity());
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Only SIGKILL proves that the crash point was reached. Exit status 0 would mean the
        // writer finished without meeting it, and 3 that it threw first.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        RecoveryIsolationStartupReconciler::run();
        EXPECT_FALSE(lease());
        EXPECT_FALSE(recoveryIsolationIsActive());
        KeychainItems items;
        const bool credential = items.exists("brassfield.quillmark.operator-credentials", operatorAccount);
        const bool device = items.exists("brassfield.quillmark.device-identity", "v1");
        EXPECT_EQ(credential, c.restored);
        EXPECT_EQ(device, c.restored);
        // The registry file is back exactly when the items are: nothing is restored by half.
        const fs::path groups = state.userFolder() / "Groups/v1/groups.json";
        EXPECT_EQ(fs::exists(groups), c.restored);
        SystemRecoveryFinalizationKeychainAccess access;
        if (!c.restored) {
            // Asked by tag rather than by name, so an item of this transaction under any account
            // would show, the planted one included.
            EXPECT_TRUE(access.recoveryItems(tag).empty());
        }
        EXPECT_FALSE(store().finalizationJournalStore().read());
        if (c.restored) continue;

        // The person retries: the same restore goes through whole.
        KeychainItems().remove("brassfield.quillmark.operator-credentials", "planted");
        begin(RecoveryIsolationPurpose::restorePersonal);
        store().claim(goneProcess(), digestOfThisProgram());
        // Reuses the transaction and helper ids of the killed attempt, so anything left under them
        // would meet the retry.
        RecoveryKeychainStateWriter retry(transactionId, helperInstanceId, leaseKey(), RecoveryKeychainStorageBackend::dataProtection,
                                          nullptr, support());
        EXPECT_NO_THROW(retry.writeRestoredState(records, RecoveryDeviceIdentity()));
        EXPECT_TRUE(items.exists("brassfield.quillmark.operator-credentials", operatorAccount));
        EXPECT_TRUE(items.exists("brassfield.quillmark.device-identity", "v1"));
        EXPECT_TRUE(fs::exists(groups));
        // The retry's lease names a dead helper as well, so one more reconciliation closes it.
        RecoveryIsolationStartupReconciler::run();
        EXPECT_FALSE(lease());
    }
}

}  // namespace
}  // namespace vantle
