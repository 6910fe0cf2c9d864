// The launcher against a stand-in helper that speaks the real channel, started from a signed copy
// of the bundle: the code check before the start, the lease around the run, and each purpose's
// exchange with its result.

#include "Vantle/Assist/AssistLaunchAgent.h"
#include "Vantle/Recovery/Launch/RecoveryHelperLauncher.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantleRecoveryPersistence/RecoveryBackupFolders.h"
#include "VantleRecoveryProtocol/RecoveryDeviceIdentity.h"
#include "VantleRecoveryProtocol/RecoverySourceCatalog.h"
#include "support/FileContents.h"
#include "support/RecoveryLaunchFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace vantle {
namespace {

using testing::RunEnd;
using LauncherCase = RecoveryHelperLauncherError::Case;
namespace fs = std::filesystem;

// The expected text is taken from the error type itself, so these tests check which error arrives.
// The wording is pinned in RecoveryFailureTests.cpp.
std::string sentence(LauncherCase c) { return RecoveryHelperLauncherError(c).what(); }

class RecoveryHelperLauncherTest : public testing::RecoveryLaunchFixture {
protected:
    // Makes a new launcher on each call. The phrase root store is replaced by one that records
    // into the fixture, so no real root is written; it captures this, and the launcher must
    // therefore not be used after the fixture is gone.
    std::shared_ptr<RecoveryHelperLauncher> launcher(const fs::path& bundle = testing::standInBundle()) {
        auto made = RecoveryHelperLauncher::make(bundle);
        made->setPhraseRootStore([this](const PhraseRootDomain& domain, const SecretBytes& root) {
            // Plays a store that already holds a root. Its sentence has to reach the caller
            // unchanged, which the table of endings checks.
            if (refuseRoot) throw std::runtime_error("A Recovery Phrase root exists for this domain already");
            storedDomain = domain.identifier();
            storedRoot = Hex::encode(root.exposedView());
        });
        return made;
    }
    // One whole run; nothing for success, else the error sentence the caller got.
    std::optional<std::string> run(RecoveryIsolationPurpose purpose, const std::optional<PhraseRootDomain>& domain,
                                   bool priorPresence = true) {
        // Both the run's end and the launcher are locals, so this function must not return before
        // wait() has seen the completion.
        RunEnd end;
        auto made = launcher();
        made->launch(
            purpose, domain, priorPresence, [this] { ++presenceStops; }, [this] { ++presenceResumes; }, end.completion());
        return end.wait();
    }

    bool refuseRoot = false;
    // Plain optionals are enough for these two because the tests read them only after the run has
    // ended.
    std::optional<std::string> storedDomain;
    std::optional<std::string> storedRoot;
    // The run goes on after launch() has returned, so the callbacks that raise these counters need
    // not come on the test's thread.
    std::atomic<int> presenceStops{0};
    std::atomic<int> presenceResumes{0};
};

TEST_F(RecoveryHelperLauncherTest, APhraseRunStoresTheRootAndClosesItsLease) {
    script("phrase");
    EXPECT_EQ(run(RecoveryIsolationPurpose::createPhrase, PhraseRootDomain("alpha")), std::nullopt);
    EXPECT_EQ(storedDomain, "alpha");
    // The root is 32 bytes of 0x11, compared as 64 hexadecimal digits.
    EXPECT_EQ(storedRoot, std::string(64, '1'));
    EXPECT_TRUE(helperSays("phrase-request alpha"));
    EXPECT_TRUE(helperSays("answer phrase-stored"));
    // run() passes priorPresence as true by default, so presence is stopped once for the run and
    // resumed once after it.
    EXPECT_EQ(presenceStops, 1);
    EXPECT_EQ(presenceResumes, 1);
    EXPECT_FALSE(lease());
    EXPECT_FALSE(recoveryIsolationIsActive());
}

// The helper gets the person's four variables, the session's and the test build's seams, and
// nothing else of its caller's; it runs in "/".
TEST_F(RecoveryHelperLauncherTest, TheHelperGetsAnExplicitEnvironment) {
    ::setenv("VANTLE_CALLERS_OWN", "leaks", 1);
    script("phrase");
    EXPECT_EQ(run(RecoveryIsolationPurpose::createPhrase, PhraseRootDomain::personal()), std::nullopt);
    ::unsetenv("VANTLE_CALLERS_OWN");
    // The closing newline pins the whole value; a PATH with anything appended would not match.
    EXPECT_TRUE(helperSays("env PATH /usr/bin:/bin:/usr/sbin:/sbin\n"));
    for (const char* name : {"HOME", "LOGNAME", "USER"}) EXPECT_TRUE(helperSays(std::string("env ") + name + "\n")) << name;
    EXPECT_FALSE(helperSays("env VANTLE_CALLERS_OWN"));
    EXPECT_TRUE(helperSays("cwd /\n"));
    std::istringstream lines(helperLog());
    // These may or may not be set where the tests run, so they are allowed but not required.
    const std::set<std::string> session = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"};
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("env ")) continue;
        // The name starts after the four characters of "env " and ends at the next space. For "env
        // PATH /usr/bin" the space is at 8, giving a length of 4. A line with a name only has no
        // such space; find() then returns npos, the length becomes huge, and substr() stops at the
        // end of the line.
        const std::string name = line.substr(4, line.find(' ', 4) - 4);
        // An allow list, so a variable that nobody thought of fails the test as well, not just the
        // one planted above.
        EXPECT_TRUE(name == "HOME" || name == "LOGNAME" || name == "PATH" || name == "USER" || session.contains(name) ||
                    name.starts_with("VANTLE_TEST_"))
            << name;
    }
}

TEST_F(RecoveryHelperLauncherTest, EachEndingOfARunReachesTheCallerFromTheLease) {
    struct Case {
        const char* script;
        RecoveryIsolationPurpose purpose;
        std::optional<PhraseRootDomain> domain;
        bool refuseRoot;
        std::optional<std::string> expected;
        const char* helperNotes;  // a line the helper wrote, or nothing
        bool rootStored;
    };
    // A cancel before any root is stored is reported as cancelled, but one that comes after the
    // root was stored counts as success, because the phrase exists by then. A helper that answers
    // for another domain than the one asked for is a channel failure, and its root is not stored.
    // A helper that just exits leaves a cut-off frame, and that sentence is what the caller gets.
    const Case cases[] = {
        {"cancel", RecoveryIsolationPurpose::restorePersonal, std::nullopt, false, sentence(LauncherCase::cancelled), "hello", false},
        {"phrase-other-domain", RecoveryIsolationPurpose::createPhrase, PhraseRootDomain::personal(), false,
         sentence(LauncherCase::channelFailed), nullptr, false},
        {"phrase", RecoveryIsolationPurpose::createPhrase, PhraseRootDomain::personal(), true,
         "A Recovery Phrase root exists for this domain already", nullptr, false},
        {"cancel-after-root", RecoveryIsolationPurpose::createPhrase, PhraseRootDomain::personal(), false, std::nullopt,
         "answer phrase-stored", true},
        {"exit", RecoveryIsolationPurpose::restorePersonal, std::nullopt, false, "The recovery process frame is truncated", "hello", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // The log and the stored root are cleared for each case; otherwise a note or a root from
        // the case before could satisfy the checks of this one.
        fs::remove(home_.path() / "recovery-helper-log");
        storedRoot.reset();
        refuseRoot = c.refuseRoot;
        script(c.script);
        EXPECT_EQ(run(c.purpose, c.domain), c.expected);
        if (c.helperNotes != nullptr) {
            EXPECT_TRUE(helperSays(c.helperNotes)) << helperLog();
        }
        if (std::string(c.script) == "phrase-other-domain") {
            // The mismatch has to end the exchange before the launcher replies, so the helper's
            // log holds no answer of any kind.
            EXPECT_FALSE(helperSays("answer")) << helperLog();
        }
        EXPECT_EQ(storedRoot.has_value(), c.rootStored);
        EXPECT_FALSE(lease());
    }
}

TEST_F(RecoveryHelperLauncherTest, RefusalsBeforeTheLeaseLeaveNothingBehind) {
    // These refusals are thrown by launch() itself and do not arrive through the completion, so
    // nothing waits for an end here. Presence must not have been stopped and no lease file may
    // exist, since there is no run that would undo either.
    auto expectRefusal = [&](const std::function<void()> attempt, const std::string& expected) {
        try {
            attempt();
            ADD_FAILURE() << "launched";
        } catch (const std::exception& error) {
            EXPECT_EQ(std::string(error.what()), expected);
        }
        EXPECT_EQ(presenceStops, 0);
        EXPECT_FALSE(fs::exists(RecoveryIsolationLeaseStore::rootPath() / "lease.json"));
    };
    script("phrase");
    RunEnd end;
    // Creating a phrase needs a domain, and the personal restore below must not be given one. Both
    // mismatches are refused as channel failures.
    expectRefusal([&] { launcher()->launch(RecoveryIsolationPurpose::createPhrase, std::nullopt, true, {}, {}, end.completion()); },
                  sentence(LauncherCase::channelFailed));
    expectRefusal(
        [&] {
            launcher()->launch(RecoveryIsolationPurpose::restorePersonal, PhraseRootDomain::personal(), true, {}, {}, end.completion());
        },
        sentence(LauncherCase::channelFailed));

    testing::BuildTreeTemporaryFolder folder;
    const fs::path copy = folder.path() / "Copy.app";
    // Links are copied as links, to keep the layout of the bundle as it was; the default would
    // follow them and copy their targets.
    fs::copy(testing::standInBundle(), copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const fs::path helper = RecoveryHelperLauncher::helperExecutablePath(copy);
    // The stand-in with one byte changed: refused before it is started.
    testing::flipFirstByteAfter(helper, 4096);
    expectRefusal(
        [&] {
            launcher(copy)->launch(
                RecoveryIsolationPurpose::enrollPersonal, std::nullopt, true, [this] { ++presenceStops; }, {}, end.completion());
        },
        sentence(LauncherCase::codeIdentityRejected));
    // The helper writes this log when it runs, so its absence shows that the changed copy was
    // never started.
    EXPECT_FALSE(fs::exists(home_.path() / "recovery-helper-log"));

    // With the file gone the refusal names a missing helper instead of a rejected identity, so the
    // two cases can be told apart.
    fs::remove(helper);
    expectRefusal([&] { launcher(copy)->launch(RecoveryIsolationPurpose::enrollPersonal, std::nullopt, true, {}, {}, end.completion()); },
                  sentence(LauncherCase::helperMissing));
}

TEST_F(RecoveryHelperLauncherTest, ASecondRunWhileALeaseStandsIsRefused) {
    // With "wait" in the script the helper pauses until letHelperContinue(), which keeps the first
    // run, and so its lease, standing for as long as the test needs.
    script("cancel wait");
    RunEnd first;
    auto running = launcher();
    running->launch(RecoveryIsolationPurpose::restorePersonal, std::nullopt, false, {}, {}, first.completion());
    // The second launch must not come before the helper is known to be running, or it would not be
    // certain to meet a standing lease.
    ASSERT_TRUE(waitForHelper("waiting"));
    try {
        launcher()->launch(
            RecoveryIsolationPurpose::createPhrase, PhraseRootDomain::personal(), true, [this] { ++presenceStops; }, {},
            RunEnd().completion());
        ADD_FAILURE() << "a second run started";
    } catch (const RecoveryIsolationLeaseError& error) {
        EXPECT_EQ(std::string(error.what()), "A recovery isolation lease is already active");
    }
    // The refused run must leave presence alone, because it has no end at which to resume it.
    EXPECT_EQ(presenceStops, 0);
    // The first run is let go and waited for, both to show that the refusal did not disturb it and
    // because its completion belongs to a local of this test.
    letHelperContinue();
    EXPECT_EQ(first.wait(), sentence(LauncherCase::cancelled));
}

// While the helper runs the lease stands and the gate holds for the whole app; the enrollment
// inventory reaches the helper sorted, from the real store and registry files; after the run the
// gate is open again and presence resumes only when it had been on.
TEST_F(RecoveryHelperLauncherTest, AnEnrollmentCarriesTheInventoryUnderIsolation) {
    // Any operator account will do, so the first in the catalog is taken. The pair is copied, so
    // the two names do not refer into the catalog's result.
    const auto [operatorSource, operatorAccount] = *RecoveryClassificationCatalog::rewrapOperatorKeychainAccounts().begin();
    KeychainItems().add("brassfield.quillmark.operator-credentials", operatorAccount, viewOf("operator-secret"));
    // The group registry is read where the app keeps it, in the protected state; a copy at its old
    // place in the home is not enrolled.
    fs::create_directories(state_.userFolder() / "Groups/v1");
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // permissions are set and the run reads it.
    std::ofstream(state_.userFolder() / "Groups/v1/groups.json") << "{}";
    fs::permissions(state_.userFolder() / "Groups/v1/groups.json", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(support() / "Groups/v1");
    // Different content from the file above, so the hexadecimal value in the helper's log tells
    // which of the two was read.
    std::ofstream(support() / "Groups/v1/groups.json") << R"({"old":1})";
    script("enroll wait");
    RunEnd end;
    auto made = launcher();
    // Beside the values, the names of the stored credentials a restore leaves behind.
    made->setStoredOperatorSources([] {
        // Given out of order and with one name that the restore does bring back; that one must be
        // filtered out before the list reaches the helper.
        return std::vector<std::string>{"vt:release-signing", "vt:npm-publish-token", "vt:cloudflare-api-token"};
    });
    made->launch(
        RecoveryIsolationPurpose::enrollPersonal, std::nullopt, false, [this] { ++presenceStops; }, [this] { ++presenceResumes; },
        end.completion());
    // All checks up to letHelperContinue() look at a run in progress. The helper pauses only after
    // it has noted what it received, so the log can be read now.
    ASSERT_TRUE(waitForHelper("waiting"));
    EXPECT_TRUE(helperSays("left-behind vt:cloudflare-api-token"));
    EXPECT_TRUE(helperSays("left-behind vt:npm-publish-token"));
    EXPECT_FALSE(helperSays("left-behind vt:release-signing")) << "it comes back";
    EXPECT_TRUE(recoveryIsolationIsActive());
    // The assist agent refuses to load meanwhile, whatever grants exist.
    EXPECT_FALSE(AssistLaunchAgent::ensureLoaded());
    const auto standing = lease();
    ASSERT_TRUE(standing);
    EXPECT_EQ(standing->phase, RecoveryIsolationPhase::active);
    // The lease itself records that presence was off before the run, which matches the missing
    // resume at the end.
    EXPECT_FALSE(standing->priorPresenceEnabled);
    EXPECT_TRUE(helperSays("inventory dynamic:registry/groups " + Hex::encode(viewOf("{}"))));
    EXPECT_TRUE(helperSays("inventory " + operatorSource + " " + Hex::encode(viewOf("operator-secret"))));
    // Both entries were found by the checks above, so neither position is npos and the comparison
    // really is about their order.
    EXPECT_LT(helperLog().find("dynamic:registry/groups"), helperLog().find(operatorSource));
    EXPECT_FALSE(helperSays("inventory dynamic:registry/groups " + Hex::encode(viewOf(R"({"old":1})"))));
    letHelperContinue();
    EXPECT_EQ(end.wait(), std::nullopt);
    EXPECT_FALSE(recoveryIsolationIsActive());
    EXPECT_EQ(presenceStops, 1);
    // Presence is stopped in any case, but resumed only if it had been on. It was passed as off
    // here, so one stop stands against no resume.
    EXPECT_EQ(presenceResumes, 0);
}

// A store that cannot say which credentials stay behind costs the set-up's names, never the set-up.
TEST_F(RecoveryHelperLauncherTest, AnEnrollmentGoesOnWhenTheStoredCredentialsCannotBeTold) {
    const auto [operatorSource, operatorAccount] = *RecoveryClassificationCatalog::rewrapOperatorKeychainAccounts().begin();
    KeychainItems().add("brassfield.quillmark.operator-credentials", operatorAccount, viewOf("operator-secret"));
    script("enroll");
    RunEnd end;
    auto made = launcher();
    // The return type has to be spelled out: a body that only throws would be deduced as void,
    // which does not fit the expected callable.
    made->setStoredOperatorSources([]() -> std::vector<std::string> { throw std::runtime_error("the broker did not answer"); });
    made->launch(
        RecoveryIsolationPurpose::enrollPersonal, std::nullopt, false, [] {}, [] {}, end.completion());
    EXPECT_EQ(end.wait(), std::nullopt);
    // The values are still carried in full; only the left-behind names are missing.
    EXPECT_TRUE(helperSays("inventory " + operatorSource + " " + Hex::encode(viewOf("operator-secret"))));
    EXPECT_FALSE(helperSays("left-behind"));
}

TEST_F(RecoveryHelperLauncherTest, ARestoreWritesWhatTheHelperSends) {
    const auto [operatorSource, operatorAccount] = *RecoveryClassificationCatalog::rewrapOperatorKeychainAccounts().begin();
    const RecoveryDeviceIdentity identity;
    std::ofstream(home_.path() / "recovery-helper-capsule")
        << "dynamic:registry/groups rec_00000000000000000000000000000001 " << Hex::encode(viewOf("{\"groups\":[]}")) << "\n"
        << operatorSource << " rec_00000000000000000000000000000002 " << Hex::encode(viewOf("operator-secret")) << "\n";
    std::ofstream(home_.path() / "recovery-helper-device-key") << Hex::encode(identity.rawPrivateKey().exposedView());
    script("restore");
    EXPECT_EQ(run(RecoveryIsolationPurpose::restorePersonal, std::nullopt), std::nullopt);
    EXPECT_TRUE(helperSays("answer restored"));
    KeychainItems items;
    // Each record goes to the store its source belongs to: the credential and the device key to
    // the keychain, the groups registry to a file in the protected state.
    EXPECT_TRUE(items.data("brassfield.quillmark.operator-credentials", operatorAccount)->equals(viewOf("operator-secret")));
    EXPECT_TRUE(items.data("brassfield.quillmark.device-identity", "v1")->equals(identity.rawPrivateKey()));
    EXPECT_EQ(testing::readText(state_.userFolder() / "Groups/v1/groups.json"), "{\"groups\":[]}");
    EXPECT_FALSE(fs::exists(support() / "Groups/v1/groups.json")) << "the registry went to its old place in the home";
    EXPECT_FALSE(lease());
    // The finalization journal is for a run that did not get through its writes, so nothing may
    // remain of it after a finished restore.
    EXPECT_FALSE(RecoveryIsolationLeaseStore(leaseKey()).finalizationJournalStore().read());

    const auto first = RecoveryKnownHeadRecord::restoredSinceSetup();
    EXPECT_FALSE(first) << "a restore without a head has no record to mark";

    // The same restore again, as after a run whose journal rolled forward: everything is already
    // here, so it succeeds, writes nothing and says so.
    {
        RunEnd end;
        // This launcher is kept in a variable, unlike the one inside run(), because the summary is
        // asked of it after the run has ended.
        auto again = launcher();
        again->launch(RecoveryIsolationPurpose::restorePersonal, std::nullopt, false, {}, {}, end.completion());
        EXPECT_EQ(end.wait(), std::nullopt);
        const std::optional<RecoveryRestoreSummary> summary = again->restoreSummary();
        ASSERT_TRUE(summary);
        EXPECT_TRUE(summary->alreadyWhole);
        // Counted as the helper's last screen counts them: the credential is the item, the
        // groups' registry is said apart ("1 item and its groups").
        EXPECT_EQ(summary->itemsBack, 1u);
        EXPECT_TRUE(summary->groupsBack);
        EXPECT_FALSE(summary->organizationsBack);
        EXPECT_TRUE(items.data("brassfield.quillmark.device-identity", "v1")->equals(identity.rawPrivateKey()));
        EXPECT_FALSE(RecoveryIsolationLeaseStore(leaseKey()).finalizationJournalStore().read()) << "the retry wrote a journal";
    }

    // One item changed since: a conflict, refused.
    items.update("brassfield.quillmark.operator-credentials", operatorAccount, viewOf("changed-since"));
    // One differing value is enough to refuse the whole restore, although the registry and the
    // device key still match.
    EXPECT_EQ(run(RecoveryIsolationPurpose::restorePersonal, std::nullopt),
              "Vantle on this computer already holds items that differ from the backup's, so nothing was restored over them. Restore "
              "in a user account where Vantle holds nothing yet");
    EXPECT_FALSE(lease());
}

// The head a restore opened is the newest this computer knows from then on: kept in the protected
// state over the older record of an earlier enrollment, and told to the next open.
TEST_F(RecoveryHelperLauncherTest, ARestoreKeepsTheHeadItCameFromForEveryLaterOpen) {
    const auto [operatorSource, operatorAccount] = *RecoveryClassificationCatalog::rewrapOperatorKeychainAccounts().begin();
    const RecoveryDeviceIdentity identity;
    std::ofstream(home_.path() / "recovery-helper-capsule")
        << operatorSource << " rec_00000000000000000000000000000002 " << Hex::encode(viewOf("operator-secret")) << "\n";
    std::ofstream(home_.path() / "recovery-helper-device-key") << Hex::encode(identity.rawPrivateKey().exposedView());
    // A different vault from the one enrolled below, at generation 4 against 1, so the two heads
    // cannot be mistaken for each other in the log or in the record.
    const RecoveryKnownVaultHead restored{"vault_" + std::string(32, 'e'), RecoveryVaultHead{4, "sha256:" + std::string(64, 'f')}};
    std::ofstream(home_.path() / "recovery-helper-head") << restored.vaultId << " 4 " << restored.head.manifestDigest << "\n";
    RecoveryBackupFolders enrolled;
    enrolled.vaultId = "vault_" + std::string(32, 'a');
    enrolled.generation = 1;
    enrolled.manifestDigest = "sha256:" + std::string(64, 'b');
    // A time well in the past, so the mark the restore leaves cannot be earlier than the
    // enrollment.
    enrolled.recordedAt = 1700000000;
    RecoveryBackupFolders::save(enrolled);
    script("restore");

    EXPECT_EQ(run(RecoveryIsolationPurpose::restorePersonal, std::nullopt), std::nullopt);
    // During the first run the enrollment's head is still the newest known, so that is the one the
    // helper is told. The restored head takes its place only through this run.
    EXPECT_TRUE(helperSays("known-head " + enrolled.vaultId + " 1 ")) << "the enrollment's head was not passed\n" << helperLog();
    EXPECT_EQ(RecoveryKnownHeadRecord::load(), restored) << "the restored head is not this computer's newest";

    const std::optional<std::int64_t> restoredAt = RecoveryKnownHeadRecord::restoredSinceSetup();
    ASSERT_TRUE(restoredAt) << "the committed restore was not marked";
    EXPECT_GE(*restoredAt, enrolled.recordedAt);

    // Without this the known-head line of the first run would still be in the log beside the new
    // one.
    fs::remove(home_.path() / "recovery-helper-log");
    EXPECT_EQ(run(RecoveryIsolationPurpose::restorePersonal, std::nullopt), std::nullopt) << "the same restore again";
    EXPECT_TRUE(helperSays("known-head " + restored.vaultId + " 4 " + restored.head.manifestDigest)) << helperLog();

    // A setup after the restore: the computer is backed up again. The retry marked the restore
    // with its own second, which on a busy machine is a later one.
    const std::optional<std::int64_t> retriedAt = RecoveryKnownHeadRecord::restoredSinceSetup();
    ASSERT_TRUE(retriedAt);
    EXPECT_GE(*retriedAt, *restoredAt);
    // One second after the latest mark, because times are kept in whole seconds and an equal one
    // would not place the setup clearly after the restore. With the setup newer,
    // restoredSinceSetup() has nothing to report.
    enrolled.recordedAt = *retriedAt + 1;
    RecoveryBackupFolders::save(enrolled);
    EXPECT_FALSE(RecoveryKnownHeadRecord::restoredSinceSetup());
}

// The helper gone once it sent the records: the writer commits, so the run is a restore, and the
// channel's failure after the commit is kept as its note, not reported as its outcome.
TEST_F(RecoveryHelperLauncherTest, AHelperGoneAfterTheRecordsStillEndsAsARestore) {
    const auto [operatorSource, operatorAccount] = *RecoveryClassificationCatalog::rewrapOperatorKeychainAccounts().begin();
    const RecoveryDeviceIdentity identity;
    std::ofstream(home_.path() / "recovery-helper-capsule")
        << "dynamic:registry/groups rec_00000000000000000000000000000001 " << Hex::encode(viewOf("{\"groups\":[]}")) << "\n"
        << operatorSource << " rec_00000000000000000000000000000002 " << Hex::encode(viewOf("operator-secret")) << "\n";
    std::ofstream(home_.path() / "recovery-helper-device-key") << Hex::encode(identity.rawPrivateKey().exposedView());
    // The script sends all the records and then leaves, so the launcher has what it needs to
    // commit but no helper left to answer.
    script("restore-then-exit");
    RunEnd end;
    auto made = launcher();
    made->launch(RecoveryIsolationPurpose::restorePersonal, std::nullopt, false, {}, {}, end.completion());
    // No error here, because the commit decides the outcome; what went wrong on the channel
    // afterwards is available only from failureAfterCommit().
    EXPECT_EQ(end.wait(), std::nullopt) << "a committed restore was reported as failed";
    EXPECT_TRUE(helperSays("gone"));
    const std::optional<std::string> note = made->failureAfterCommit();
    ASSERT_TRUE(note) << "the channel's failure after the commit is not kept";
    // Only the presence of a text is checked, since its wording depends on how the channel
    // happened to break.
    EXPECT_FALSE(note->empty());
    KeychainItems items;
    EXPECT_TRUE(items.data("brassfield.quillmark.operator-credentials", operatorAccount)->equals(viewOf("operator-secret")));
    EXPECT_TRUE(items.data("brassfield.quillmark.device-identity", "v1")->equals(identity.rawPrivateKey()));
    EXPECT_FALSE(lease());
    // The same end state as after an ordinary restore: items written, lease closed, no journal
    // left to roll forward.
    EXPECT_FALSE(RecoveryIsolationLeaseStore(leaseKey()).finalizationJournalStore().read());
}

TEST_F(RecoveryHelperLauncherTest, ProjectKeyDeclarationsFollowTheRegistry) {
    ProjectKeyStore store(support() / "ProjectKeys/v1");
    const auto now = std::chrono::system_clock::now();
    // The projects are entered as beta, then alpha, and come back as alpha, then beta, so the
    // order of the declarations does not depend on the order of entry.
    store.authorize("beta", "me", "test", now);
    store.recordKeySet("beta", "TOKEN", "me", now);
    store.authorize("alpha", "me", "test", now);
    store.recordKeySet("alpha", "key", "me", now);
    const auto declarations = RecoveryHelperLauncher::projectKeyDeclarations(store);
    ASSERT_EQ(declarations.size(), 2u);
    // Project and key name are built into both identifiers, divided by slashes in the source ID
    // and by colons in the account: key of alpha gives dynamic:project-key/alpha/key, TOKEN of
    // beta gives project:beta:TOKEN.
    EXPECT_EQ(declarations[0].sourceId(), "dynamic:project-key/alpha/key");
    EXPECT_EQ(declarations[1].account(), "project:beta:TOKEN");
}

}  // namespace
}  // namespace vantle
