// The restored-state writer on the real item store and real files: one tagged transaction under
// the finalization journal, its preflight, its rollback, and a kill of the process at each step
// followed by the journal's reconciliation. On the broker backend, the fresh device key read back
// by the app's own device store.

#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Keychain/FileDeviceKeyStore.h"
#include "Vantle/Keychain/KeychainDeviceKeyStore.h"
#include "Vantle/Keychain/LoginKeychainDeviceKeyStore.h"
#include "VantleCustodyClient/CustodyBrokerValueStore.h"
#include "VantleRecoveryWriter/BrokerRecoveryKeychainTransaction.h"
#include "VantleRecoveryWriter/RecoveryKeychainStateWriter.h"
#include "VantleRecoveryWriter/RecoveryRegistryFiles.h"
#include "VantleRecoveryWriter/SystemRecoveryFinalizationKeychainAccess.h"
#include "VantleRecoveryWriter/SystemRecoveryKeychainTransaction.h"
#include "support/FileContents.h"
#include "support/RecoveryWriterFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::restoredRecord;
using WriterCase = RecoveryKeychainStateWriterError::Case;
using testing::readText;

constexpr std::string_view writerOperatorService = RecoveryKeychainTransacting::operatorCredentialService;
constexpr std::string_view writerDeviceService = RecoveryKeychainTransacting::deviceIdentityService;

// Runs the write in a child process with the test build's crash point set: success when the child
// was killed there, neither finishing nor failing first.
::testing::AssertionResult killedAt(const char* point, const std::function<void()>& write) {
    const pid_t child = ::fork();
    if (child < 0) return ::testing::AssertionFailure() << "fork: " << std::strerror(errno);
    if (child == 0) {
        ::setenv("VANTLE_TEST_CRASH_POINT", point, 1);
        try {
            write();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "the write failed: %s\n", error.what());
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    pid_t waited = -1;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != child) return ::testing::AssertionFailure() << "waitpid: " << std::strerror(errno);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the write was not killed at " << point << " (status " << status << ")";
}

class RecoveryKeychainStateWriterTest : public testing::RecoveryWriterFixture {
protected:
    RecoveryKeychainStateWriter writer(std::shared_ptr<RecoveryRestoreRefusalLog> log = nullptr) {
        return RecoveryKeychainStateWriter(transactionId, helperInstanceId, key_, RecoveryKeychainStorageBackend::dataProtection, nullptr,
                                           support(), std::move(log));
    }
    RecoveryFinalizationJournalStore journal() const { return RecoveryIsolationLeaseStore(key_).finalizationJournalStore(); }
    Bytes tag() const { return journal().transactionTag(transactionId); }

    // The four destinations of everyKind() and the device key.
    std::vector<std::pair<std::string, std::string>> destinations() const {
        return {{std::string(writerOperatorService), rewrappedOperatorAccount()},
                {std::string(writerOperatorService), "project:alpha:API_Token"},
                {std::string(writerDeviceService), "v1"}};
    }
    static std::string rewrappedOperatorAccount() { return testing::rewrappedOperator().second; }
    std::size_t itemsPresent() {
        std::size_t count = 0;
        for (const auto& [service, account] : destinations()) count += items_.exists(service, account) ? 1 : 0;
        return count;
    }
    std::size_t taggedItems() {
        SystemRecoveryFinalizationKeychainAccess access;
        return access.recoveryItems(tag()).size();
    }
    void expectWrite(WriterCase expected, const std::vector<RecoveryVaultRestoredRecord>& records) {
        const RecoveryDeviceIdentity identity;
        try {
            writer().writeRestoredState(records, identity);
            ADD_FAILURE() << "the write succeeded";
        } catch (const RecoveryKeychainStateWriterError& error) {
            EXPECT_EQ(error.kind(), expected) << error.what();
        }
    }
};

TEST_F(RecoveryKeychainStateWriterTest, WritesEveryDestinationAsOneTaggedTransaction) {
    const RecoveryDeviceIdentity identity;
    const auto records = everyKind();
    RecoveryKeychainStateWriter restore = writer();
    restore.preflightRestoredState(records, identity);
    restore.writeRestoredState(records, identity);

    for (const auto& [service, account] : destinations()) {
        const auto attributes = items_.attributes(service, account);
        ASSERT_TRUE(attributes) << account;
        EXPECT_EQ(attributes->generic, tag()) << account;
    }
    EXPECT_TRUE(items_.data(writerOperatorService, rewrappedOperatorAccount())->equals(viewOf("operator-secret")));
    EXPECT_TRUE(items_.data(writerOperatorService, "project:alpha:API_Token")->equals(viewOf("project-secret")));
    EXPECT_TRUE(items_.data(writerDeviceService, "v1")->equals(identity.rawPrivateKey()));
    EXPECT_EQ(readText(protectedRegistry("Groups/v1/groups.json")), R"({"groups":[]})");
    EXPECT_EQ(readText(support() / "ProjectKeys/v1/projects.json"), testing::projectKeysRegistry);
    EXPECT_EQ(fs::status(protectedRegistry("Groups/v1/groups.json")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(protectedRegistry("Groups/v1")).permissions(), fs::perms::owner_all);

    const auto stored = journal().read();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->phase, RecoveryFinalizationPhase::keychainCommitted);
    SystemRecoveryFinalizationKeychainAccess access;
    EXPECT_EQ(journal().reconcile(access), RecoveryFinalizationResolution::restored);
}

TEST_F(RecoveryKeychainStateWriterTest, AnEmptyRestoreWritesTheDeviceKeyAlone) {
    writer().writeRestoredState({}, RecoveryDeviceIdentity());
    EXPECT_TRUE(items_.exists(writerDeviceService, "v1"));
    EXPECT_EQ(taggedItems(), 1u);
}

// Each step of the write, killed: the next start's reconciliation leaves everything or nothing of
// the transaction (items and registry files alike), and never a tagged item or a file beside a
// rolled-back journal; a restore retried then puts every item, key and registry back.
TEST_F(RecoveryKeychainStateWriterTest, AKillAtEachStepIsSettledAllOrNothing) {
    struct Case {
        const char* point;
        RecoveryFinalizationResolution expected;
    };
    const Case cases[] = {
        {"recovery-writer.after-prepare", RecoveryFinalizationResolution::rolledBack},
        {"recovery-writer.after-registry-file", RecoveryFinalizationResolution::rolledBack},
        {"recovery-writer.after-item", RecoveryFinalizationResolution::rolledBack},
        {"recovery-writer.after-device-item", RecoveryFinalizationResolution::restored},
        {"recovery-writer.after-verify", RecoveryFinalizationResolution::restored},
        {"recovery-writer.after-commit", RecoveryFinalizationResolution::restored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        // A fresh protected state and support folder for each step.
        testing::ProtectedStateStandIn state;
        const std::vector<fs::path> registries = {protectedRegistry("Groups/v1/groups.json"), support() / "ProjectKeys/v1/projects.json"};
        auto registriesPresent = [&] {
            std::size_t count = 0;
            for (const fs::path& file : registries) count += fs::exists(file) ? 1 : 0;
            return count;
        };
        fs::remove_all(support());
        key_ = SecureRandom::secretBytes(32);
        openLease(RecoveryIsolationPhase::active, transactionId);
        const auto records = everyKind();
        ASSERT_TRUE(killedAt(c.point, [&] { writer().writeRestoredState(records, RecoveryDeviceIdentity()); }));

        SystemRecoveryFinalizationKeychainAccess access;
        const RecoveryRegistryFiles files(support());
        EXPECT_EQ(journal().reconcile(access, &files), c.expected);
        KeychainItems items;
        std::size_t present = 0;
        for (const auto& [service, account] : destinations()) present += items.exists(service, account) ? 1 : 0;
        if (c.expected == RecoveryFinalizationResolution::restored) {
            EXPECT_EQ(present, destinations().size());
            EXPECT_EQ(registriesPresent(), registries.size());
            // Run again by the person: already whole, so it succeeds and writes nothing.
            RecoveryKeychainStateWriter retry = writer();
            EXPECT_NO_THROW(retry.writeRestoredState(records, RecoveryDeviceIdentity()));
            EXPECT_TRUE(retry.alreadyRestored());
            continue;
        }
        EXPECT_EQ(present, 0u);
        EXPECT_EQ(registriesPresent(), 0u);
        EXPECT_TRUE(access.recoveryItems(tag()).empty());
        EXPECT_FALSE(journal().read());

        // The same restore again, as the person retries it: everything back.
        EXPECT_NO_THROW(writer().writeRestoredState(records, RecoveryDeviceIdentity()));
        for (const auto& [service, account] : destinations()) EXPECT_TRUE(items.exists(service, account)) << account;
        EXPECT_EQ(readText(registries[0]), R"({"groups":[]})");
        EXPECT_EQ(readText(registries[1]), testing::projectKeysRegistry);
    }
}

// What an interrupted restore of the same vault left before its files were journaled: a file of
// exactly the bytes a retry would write is taken as restored (and a later rollback leaves it, as
// this run did not make it); a file of other bytes is a conflict; a rolled-back journal's file that
// was changed since is no longer the transaction's and stays.
TEST_F(RecoveryKeychainStateWriterTest, ARetryTakesAByteEqualRegistryFileAsRestored) {
    writeProtectedRegistry("Groups/v1/groups.json", R"({"groups":[]})");
    EXPECT_NO_THROW(writer().writeRestoredState(everyKind(), RecoveryDeviceIdentity()));
    EXPECT_EQ(itemsPresent(), destinations().size());
    const auto written = journal().read();
    ASSERT_TRUE(written);
    ASSERT_EQ(written->registryFiles.size(), 1u) << "the file already there was listed as written";
    EXPECT_EQ(written->registryFiles[0].location, RecoveryFinalizationFileLocation::support);

    // A kill after the first file, whose bytes someone then changed: the rollback leaves it.
    testing::ProtectedStateStandIn state;
    fs::remove_all(support());
    key_ = SecureRandom::secretBytes(32);
    openLease(RecoveryIsolationPhase::active, transactionId);
    const auto records = everyKind();
    ASSERT_TRUE(killedAt("recovery-writer.after-registry-file", [&] { writer().writeRestoredState(records, RecoveryDeviceIdentity()); }));
    const auto prepared = journal().read();
    ASSERT_TRUE(prepared);
    ASSERT_EQ(prepared->registryFiles.size(), 2u);
    const fs::path changed = protectedRegistry("Groups/v1/groups.json");
    ASSERT_TRUE(fs::exists(changed));
    fs::remove(changed);
    writeProtectedRegistry("Groups/v1/groups.json", R"({"groups":["changed"]})");
    SystemRecoveryFinalizationKeychainAccess access;
    const RecoveryRegistryFiles files(support());
    EXPECT_EQ(journal().reconcile(access, &files), RecoveryFinalizationResolution::rolledBack);
    EXPECT_EQ(readText(changed), R"({"groups":["changed"]})");
    expectWrite(WriterCase::existingState, records);

    // Without a way to reach the files, a journal that lists some is not rolled back by half.
    fs::remove(changed);
    ASSERT_TRUE(killedAt("recovery-writer.after-item", [&] { writer().writeRestoredState(records, RecoveryDeviceIdentity()); }));
    try {
        (void)journal().reconcile(access);
        ADD_FAILURE() << "a journal with files was rolled back without them";
    } catch (const RecoveryFinalizationJournalError& error) {
        EXPECT_EQ(error.kind(), RecoveryFinalizationJournalError::Case::rollbackFailed);
    }
    EXPECT_TRUE(journal().read());
    EXPECT_EQ(journal().reconcile(access, &files), RecoveryFinalizationResolution::rolledBack);
    EXPECT_FALSE(fs::exists(changed));
    EXPECT_FALSE(fs::exists(support() / "ProjectKeys/v1/projects.json"));
}

// The same restore run again once it went through finds everything it would write in place: it
// succeeds and changes nothing. Only the whole of it counts: one destination that differs or is
// missing is a conflict, not a restore half done.
TEST_F(RecoveryKeychainStateWriterTest, TheSameRestoreAgainIsAlreadyWholeAndWritesNothing) {
    const auto records = everyKind();
    const RecoveryDeviceIdentity first;
    writer().writeRestoredState(records, first);
    const auto journalBefore = journal().read();
    ASSERT_TRUE(journalBefore);

    RecoveryKeychainStateWriter again = writer();
    EXPECT_NO_THROW(again.writeRestoredState(records, RecoveryDeviceIdentity()));
    EXPECT_TRUE(again.alreadyRestored());
    EXPECT_TRUE(items_.data(writerDeviceService, "v1")->equals(first.rawPrivateKey())) << "the device key was replaced";
    EXPECT_EQ(taggedItems(), destinations().size());
    const auto journalAfter = journal().read();
    ASSERT_TRUE(journalAfter);
    EXPECT_EQ(journalAfter->phase, journalBefore->phase);
    EXPECT_EQ(journalAfter->registryFiles.size(), journalBefore->registryFiles.size());

    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"an item of other bytes",
         [] { KeychainItems().update(writerOperatorService, "project:alpha:API_Token", viewOf("changed-since"), std::nullopt); }},
        {"an item missing", [] { KeychainItems().remove(writerOperatorService, rewrappedOperatorAccount()); }},
        {"the device key missing", [] { KeychainItems().remove(writerDeviceService, "v1"); }},
        {"a registry file missing", [] { fs::remove(protectedRegistry("Groups/v1/groups.json")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh protected state for each, the restore gone through in it, then one change.
        testing::ProtectedStateStandIn state;
        fs::remove_all(support());
        key_ = SecureRandom::secretBytes(32);
        openLease(RecoveryIsolationPhase::active, transactionId);
        writer().writeRestoredState(records, RecoveryDeviceIdentity());
        c.change();
        const KeychainItems items;
        auto present = [&] {
            std::size_t count = 0;
            for (const auto& [service, account] : destinations()) count += items.exists(service, account) ? 1 : 0;
            return count;
        };
        const std::size_t before = present();
        RecoveryKeychainStateWriter retry = writer();
        try {
            retry.writeRestoredState(records, RecoveryDeviceIdentity());
            ADD_FAILURE() << "the write succeeded";
        } catch (const RecoveryKeychainStateWriterError& error) {
            EXPECT_EQ(error.kind(), WriterCase::existingState) << error.what();
        }
        EXPECT_FALSE(retry.alreadyRestored());
        EXPECT_EQ(present(), before);
    }
}

TEST_F(RecoveryKeychainStateWriterTest, OccupiedDestinationsFailThePreflightAndNothingIsWritten) {
    struct Case {
        const char* name;
        std::function<void()> occupy;
    };
    const Case cases[] = {
        {"operator item with another generic attribute",
         [&] { items_.add(writerOperatorService, rewrappedOperatorAccount(), viewOf("old"), Bytes(32, 7)); }},
        {"project key item without one", [&] { items_.add(writerOperatorService, "project:alpha:API_Token", viewOf("old")); }},
        {"device key", [&] { items_.add(writerDeviceService, "v1", viewOf("old")); }},
        {"registry file", [&] { writeProtectedRegistry("Groups/v1/groups.json", "{}"); }},
        {"directory at a registry path", [&] { fs::create_directories(support() / "ProjectKeys/v1/projects.json"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [service, account] : destinations()) items_.remove(service, account);
        fs::remove_all(support());
        fs::remove_all(protectedRegistry("Groups"));
        c.occupy();
        const std::size_t before = itemsPresent();
        expectWrite(WriterCase::existingState, everyKind());
        EXPECT_EQ(itemsPresent(), before);
        EXPECT_EQ(taggedItems(), 0u);
        EXPECT_FALSE(journal().read());
    }
}

TEST_F(RecoveryKeychainStateWriterTest, PlansThatCannotBePlacedFailBeforeAnyWrite) {
    using Records = std::vector<RecoveryVaultRestoredRecord>;
    auto records = [](auto&&... each) {
        Records list;
        (list.push_back(std::move(each)), ...);
        return list;
    };
    struct Case {
        const char* name;
        std::function<Records()> make;
        WriterCase expected;
    };
    const Case cases[] = {
        {"a last record not re-wrapped",
         [&] {
             Records list = everyKind();
             list.push_back(restoredRecord("vt:zz-late", "x", "rec_9", RecoveryClassification::forbidRecovery));
             return list;
         },
         WriterCase::unsupportedSource},
        {"a project key without its registry", [&] { return records(restoredRecord("dynamic:project-key/alpha/api_token", "v")); },
         WriterCase::missingProjectKeyRegistry},
        {"a registry that is not an array of objects",
         [&] {
             return records(restoredRecord("dynamic:project-key/alpha/api_token", "v"),
                            restoredRecord("dynamic:registry/project-keys", "[1]"));
         },
         WriterCase::missingProjectKeyRegistry},
        {"two declared accounts differing only in case",
         [&] {
             return records(
                 restoredRecord("dynamic:project-key/alpha/api_token", "v"),
                 restoredRecord(
                     "dynamic:registry/project-keys",
                     R"([{"id":"alpha","keys":[{"account":"project:alpha:API_Token"},{"account":"project:alpha:api_token"}]}])"));
         },
         WriterCase::ambiguousProjectKeyDestination},
        {"only refused records", [&] { return records(restoredRecord("dynamic:unknown-source/x", "v")); }, WriterCase::everyRecordRefused},
        {"a registry record over 1 MiB", [&] { return records(restoredRecord("dynamic:registry/groups", std::string(1048577, 'g'))); },
         WriterCase::unsupportedSource},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectWrite(c.expected, c.make());
        EXPECT_EQ(itemsPresent(), 0u);
        EXPECT_FALSE(fs::exists(support()));
        EXPECT_FALSE(fs::exists(protectedRegistry("Groups")));
        EXPECT_FALSE(journal().read());
    }
}

TEST_F(RecoveryKeychainStateWriterTest, RefusalsBesidePlaceableRecordsAreLoggedAndTheRestWritten) {
    auto log = RecoveryRestoreRefusalLog::make();
    auto records = everyKind();
    records.push_back(restoredRecord("dynamic:unknown-source/x", "v", "rec_8"));
    writer(log).writeRestoredState(records, RecoveryDeviceIdentity());
    ASSERT_EQ(log->refusals().size(), 1u);
    EXPECT_EQ(log->refusals()[0].recordId, "rec_8");
    EXPECT_EQ(itemsPresent(), destinations().size());
}

TEST_F(RecoveryKeychainStateWriterTest, ARegistryRecordOfExactly1MiBIsWritten) {
    std::vector<RecoveryVaultRestoredRecord> records;
    records.push_back(restoredRecord("dynamic:registry/groups", std::string(1048576, 'g')));
    writer().writeRestoredState(records, RecoveryDeviceIdentity());
    EXPECT_EQ(fs::file_size(protectedRegistry("Groups/v1/groups.json")), 1048576u);
}

// The group and organization registries, the project recipient rosters and the project root
// receipts decide whom values reach and whose keys are trusted: a restore puts them in the
// protected state only. A copy in the home's support folder, which the person's agents may write,
// neither occupies their place nor is written or removed.
TEST_F(RecoveryKeychainStateWriterTest, TheTrustRegistriesAreRestoredIntoTheProtectedStateOnly) {
    fs::create_directories(support() / "Groups/v1");
    std::ofstream(support() / "Groups/v1/groups.json") << "planted";
    fs::create_directories(support() / "Recovery");
    std::ofstream(support() / "Recovery/project-recipient-rosters-v1.json") << "planted";
    auto records = everyKind();
    records.push_back(restoredRecord("dynamic:registry/organizations", R"({"organizations":[]})", "rec_6"));
    records.push_back(restoredRecord("dynamic:registry/project-recipient-rosters", R"({"rosters":[]})", "rec_7"));
    records.push_back(restoredRecord("dynamic:registry/project-root-receipts", R"({"receipts":[]})", "rec_8"));
    writer().writeRestoredState(records, RecoveryDeviceIdentity());

    EXPECT_EQ(readText(protectedRegistry("Groups/v1/groups.json")), R"({"groups":[]})");
    EXPECT_EQ(readText(protectedRegistry("Organizations/v1/organizations.json")), R"({"organizations":[]})");
    EXPECT_EQ(readText(protectedRegistry("Recovery/project-recipient-rosters-v1.json")), R"({"rosters":[]})");
    EXPECT_EQ(readText(protectedRegistry("Recovery/project-root-receipts-v1.json")), R"({"receipts":[]})");
    EXPECT_EQ(readText(support() / "Groups/v1/groups.json"), "planted");
    EXPECT_EQ(readText(support() / "Recovery/project-recipient-rosters-v1.json"), "planted");
    EXPECT_FALSE(fs::exists(support() / "Organizations"));
    EXPECT_FALSE(fs::exists(support() / "Recovery/project-root-receipts-v1.json"));
    EXPECT_EQ(readText(support() / "ProjectKeys/v1/projects.json"), testing::projectKeysRegistry);
}

// A stranger's item carrying the tag makes the verification fail; the rollback removes it with
// the writer's own items, files and journal, and the caller is told to relaunch.
TEST_F(RecoveryKeychainStateWriterTest, AnExtraTaggedItemFailsTheVerificationAndIsRolledBack) {
    items_.add(writerOperatorService, "planted", viewOf("x"), tag());
    expectWrite(WriterCase::reconciliationRequired, everyKind());
    EXPECT_EQ(itemsPresent(), 0u);
    EXPECT_EQ(taggedItems(), 0u);
    EXPECT_FALSE(fs::exists(protectedRegistry("Groups/v1/groups.json")));
    EXPECT_FALSE(journal().read());
}

TEST_F(RecoveryKeychainStateWriterTest, TwoRecordsForOneDestinationFailAtTheJournal) {
    auto records = everyKind();
    records.push_back(restoredRecord(testing::rewrappedOperator().first, "again", "rec_6"));
    const RecoveryDeviceIdentity identity;
    EXPECT_THROW(writer().writeRestoredState(records, identity), RecoveryFinalizationJournalError);
    EXPECT_EQ(itemsPresent(), 0u);
    EXPECT_FALSE(fs::exists(support()));
    EXPECT_FALSE(fs::exists(protectedRegistry("Groups")));
}

TEST_F(RecoveryKeychainStateWriterTest, OnlyTheActiveLeaseOfThisTransactionBindsAWriter) {
    auto expectUnavailable = [&](const std::string& transaction) {
        try {
            RecoveryKeychainStateWriter(transaction, helperInstanceId, key_, RecoveryKeychainStorageBackend::dataProtection, nullptr,
                                        support());
            ADD_FAILURE() << "bound";
        } catch (const RecoveryKeychainStateWriterError& error) {
            EXPECT_EQ(error.kind(), WriterCase::finalizationUnavailable);
        }
    };
    expectUnavailable("txn_ffffffffffffffffffffffffffffffff");
    const RecoveryIsolationLeaseStore store(key_);
    store.closeAfterHelperExit([](std::int64_t, const std::string&) { return false; });
    openLease(RecoveryIsolationPhase::awaitingHelper, transactionId);
    expectUnavailable(transactionId);
    store.closeAfterHelperExit([](std::int64_t, const std::string&) { return false; });
    openLease(RecoveryIsolationPhase::teardownComplete, transactionId);
    expectUnavailable(transactionId);
    EXPECT_THROW(RecoveryKeychainStateWriter(transactionId, helperInstanceId, SecretBytes(31),
                                             RecoveryKeychainStorageBackend::dataProtection, nullptr, support()),
                 RecoveryKeychainStateWriterError);
}

TEST_F(RecoveryKeychainStateWriterTest, TheSystemTransactionDeletesOnlyWhatStillCarriesItsTag) {
    SystemRecoveryKeychainTransaction transaction;
    RecoveryKeychainQuery query{std::string(writerOperatorService), "acct", tag()};
    const Bytes reference = transaction.insert(viewOf("v"), query);
    EXPECT_FALSE(transaction.isAbsent(query));
    transaction.deleteRecoveryItem(reference);
    EXPECT_TRUE(transaction.isAbsent(query));
    transaction.deleteRecoveryItem(reference);  // already gone
    // Someone else's item at the same place since is not this transaction's.
    items_.add(writerOperatorService, "acct", viewOf("theirs"));
    transaction.deleteRecoveryItem(reference);
    EXPECT_TRUE(items_.exists(writerOperatorService, "acct"));
    EXPECT_THROW(transaction.deleteRecoveryItem(Bytes{}), RecoveryFinalizationJournalError);
}

// The writer over custody behind the broker (the broker's engine in process), as an installed app
// restores.
class BrokerRecoveryWriterTest : public RecoveryKeychainStateWriterTest {
protected:
    void SetUp() override {
        RecoveryKeychainStateWriterTest::SetUp();
        renewBroker();
    }
    // A broker over the current protected state.
    void renewBroker() { broker_ = std::make_shared<testing::InProcessBroker>(std::make_shared<KeychainItems>()); }
    RecoveryKeychainStateWriter brokerWriter() const {
        return RecoveryKeychainStateWriter(transactionId, helperInstanceId, key_, RecoveryKeychainStorageBackend::privateBroker, broker_,
                                           support());
    }
    // The app's device store in the broker's posture: the item store, the custody record, the file.
    DeviceIdentityStore appDeviceStore(DeviceIdentityCache& cache) const {
        return DeviceIdentityStore({std::make_shared<KeychainDeviceKeyStore>(), std::make_shared<LoginKeychainDeviceKeyStore>(broker_),
                                    std::make_shared<FileDeviceKeyStore>()},
                                   cache, DeviceIdentityResolutionLock::none(), false);
    }
    std::size_t deviceRecords() const {
        const CustodyBrokerValueStore custody(broker_);
        return custody.list(std::string(LoginKeychainDeviceKeyStore::service)).size() +
               custody.list(std::string(writerDeviceService)).size();
    }
    std::shared_ptr<testing::InProcessBroker> broker_;
};

TEST_F(BrokerRecoveryWriterTest, TheFreshDeviceKeyIsTheIdentityTheAppThenLoads) {
    const RecoveryDeviceIdentity identity;
    brokerWriter().writeRestoredState(everyKind(), identity);
    BrokerRecoveryKeychainTransaction custody(broker_);
    EXPECT_EQ(journal().reconcile(custody), RecoveryFinalizationResolution::restored);

    // One device record, the one the app reads, holding the fresh key; nothing under the item
    // store's device name, in custody or beside it.
    const std::optional<SecretBytes> record = LoginKeychainDeviceKeyStore(broker_).loadRawKey();
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->equals(identity.rawPrivateKey()));
    EXPECT_EQ(deviceRecords(), 1u);
    EXPECT_FALSE(CustodyBrokerValueStore(broker_).exists(std::string(writerDeviceService), "v1"));
    EXPECT_FALSE(items_.exists(writerDeviceService, "v1"));

    // The app takes it as its identity and makes no other.
    DeviceIdentityCache cache;
    const LoadedDeviceIdentity loaded = appDeviceStore(cache).loadOrCreateWithProtection();
    EXPECT_FALSE(loaded.wasCreated);
    EXPECT_EQ(loaded.protection, DeviceIdentityProtection::loginKeychain);
    EXPECT_TRUE(loaded.identity->rawPrivateKey().equals(identity.rawPrivateKey()));
    EXPECT_EQ(deviceRecords(), 1u);
    EXPECT_FALSE(FileDeviceKeyStore().loadRawKey());
}

TEST_F(BrokerRecoveryWriterTest, ADeviceKeyTheAppAlreadyHoldsFailsThePreflight) {
    LoginKeychainDeviceKeyStore(broker_).saveRawKey(RecoveryDeviceIdentity().rawPrivateKey());
    const SecretBytes before = *LoginKeychainDeviceKeyStore(broker_).loadRawKey();
    try {
        brokerWriter().writeRestoredState(everyKind(), RecoveryDeviceIdentity());
        ADD_FAILURE() << "the write succeeded";
    } catch (const RecoveryKeychainStateWriterError& error) {
        EXPECT_EQ(error.kind(), WriterCase::existingState) << error.what();
    }
    EXPECT_TRUE(LoginKeychainDeviceKeyStore(broker_).loadRawKey()->equals(before));
    EXPECT_FALSE(journal().read());
}

// A kill at each step on the broker: the next start's reconciliation leaves either the fresh key
// as the app's device record or no device record and no tagged record at all.
TEST_F(BrokerRecoveryWriterTest, AKillAtEachStepLeavesTheFreshKeyOrNoDeviceRecord) {
    struct Case {
        const char* point;
        RecoveryFinalizationResolution expected;
    };
    const Case cases[] = {
        {"recovery-writer.after-prepare", RecoveryFinalizationResolution::rolledBack},
        {"recovery-writer.after-item", RecoveryFinalizationResolution::rolledBack},
        {"recovery-writer.after-device-item", RecoveryFinalizationResolution::restored},
        {"recovery-writer.after-commit", RecoveryFinalizationResolution::restored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        testing::ProtectedStateStandIn state;
        renewBroker();
        fs::remove_all(support());
        key_ = SecureRandom::secretBytes(32);
        openLease(RecoveryIsolationPhase::active, transactionId);
        const auto records = everyKind();
        const RecoveryDeviceIdentity identity;
        ASSERT_TRUE(killedAt(c.point, [&] { brokerWriter().writeRestoredState(records, identity); }));

        BrokerRecoveryKeychainTransaction custody(broker_);
        const RecoveryRegistryFiles files(support());
        EXPECT_EQ(journal().reconcile(custody, &files), c.expected);
        const std::optional<SecretBytes> record = LoginKeychainDeviceKeyStore(broker_).loadRawKey();
        if (c.expected == RecoveryFinalizationResolution::restored) {
            ASSERT_TRUE(record);
            EXPECT_TRUE(record->equals(identity.rawPrivateKey()));
            EXPECT_EQ(deviceRecords(), 1u);
        } else {
            EXPECT_FALSE(record);
            EXPECT_EQ(deviceRecords(), 0u);
            EXPECT_TRUE(custody.recoveryItems(tag()).empty());
            EXPECT_FALSE(journal().read());
        }
    }
}

// A restore of an earlier build wrote the device key under the item store's device name in
// custody; left unfinished, the reconciliation still finds that tagged record and removes it.
TEST_F(BrokerRecoveryWriterTest, AnUnfinishedRestoresRecordUnderTheOldDeviceNameIsRolledBack) {
    const RecoveryFinalizationJournalStore store = journal();
    store.prepare(transactionId, helperInstanceId,
                  {RecoveryFinalizationTarget{std::string(writerDeviceService), "v1"},
                   RecoveryFinalizationTarget{std::string(writerOperatorService), rewrappedOperatorAccount()}});
    ASSERT_TRUE(CustodyBrokerValueStore(broker_).create(RecoveryDeviceIdentity().rawPrivateKey().exposedView(),
                                                        std::string(writerDeviceService), "v1", tag()));
    BrokerRecoveryKeychainTransaction custody(broker_);
    EXPECT_EQ(store.reconcile(custody), RecoveryFinalizationResolution::rolledBack);
    EXPECT_EQ(deviceRecords(), 0u);
    EXPECT_FALSE(store.read());
}

}  // namespace
}  // namespace vantle
