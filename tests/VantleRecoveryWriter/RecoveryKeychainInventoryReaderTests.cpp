// The enrollment inventory read from the real item store and real registry files, and the broker
// backends of the inventory and the transaction over the broker's own engine in process.

#include "VantleRecoveryWriter/BrokerRecoveryKeychainTransaction.h"
#include "VantleRecoveryWriter/RecoveryKeychainInventoryReader.h"
#include "VantleRecoveryWriter/RecoveryKeychainStateWriterError.h"
#include "support/RecoveryWriterFixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using ReaderCase = RecoveryKeychainInventoryReaderError::Case;
constexpr std::string_view inventoryOperatorService = RecoveryKeychainInventoryReader::operatorCredentialService;

using testing::InProcessBroker;

class RecoveryInventoryTest : public testing::RecoveryWriterFixture {
protected:
    // Each call builds a new reader over the item store, so a test can change items or files
    // between reads without holding an old one. The broker argument is null because this backend
    // is given none.
    RecoveryKeychainInventoryReader reader() const {
        return RecoveryKeychainInventoryReader(RecoveryKeychainStorageBackend::dataProtection, nullptr, support());
    }
    // Writes below the home's support folder, not the protected state. The stream is a temporary,
    // so it is flushed and closed at the end of the statement and an inventory read straight
    // afterwards sees the full bytes.
    void writeRegistry(const std::string& relative, const std::string& bytes) {
        fs::create_directories((support() / relative).parent_path());
        std::ofstream(support() / relative, std::ios::binary) << bytes;
    }
    // Compares the whole error with ==, not just its kind, so the expected registry name or status
    // goes into the comparison. An exception of another type is not caught here and fails the test
    // by escaping.
    void expectFailure(const std::vector<RecoveryProjectKeyDeclaration>& declarations,
                       const RecoveryKeychainInventoryReaderError& expected) {
        try {
            (void)reader().inventory(declarations);
            ADD_FAILURE() << "the inventory was read";
        } catch (const RecoveryKeychainInventoryReaderError& error) {
            EXPECT_EQ(error, expected) << error.what();
        }
    }
};

TEST_F(RecoveryInventoryTest, GathersCredentialsProjectKeysAndRegistriesBySourceId) {
    const auto [operatorSource, operatorAccount] = testing::rewrappedOperator();
    items_.add(inventoryOperatorService, operatorAccount, viewOf("operator-secret"));
    // The account keeps the declared case, while the source id expected below is lowercased:
    // API_Token becomes dynamic:project-key/alpha/api_token.
    items_.add(inventoryOperatorService, "project:alpha:API_Token", viewOf("project-secret"));
    writeProtectedRegistry("Groups/v1/groups.json", "{}");
    writeRegistry("ProjectKeys/v1/projects.json", testing::projectKeysRegistry);
    (void)ProtectedFolder::open("Organizations/v1/organizations.json");  // a directory: skipped

    // No item exists for beta's declaration. It is left out of the result instead of failing the
    // inventory.
    const auto inputs = reader().inventory({{"alpha", "API_Token"}, {"beta", "missing"}});
    std::vector<std::string> ids;
    for (const auto& input : inputs) ids.push_back(input.sourceId);
    // The inputs come back ordered by source id, not in the order they were stored. The index
    // checks below rely on this: 0 is the project key, 2 the project-keys registry, 3 the operator
    // credential.
    EXPECT_EQ(ids, (std::vector<std::string>{"dynamic:project-key/alpha/api_token", "dynamic:registry/groups",
                                             "dynamic:registry/project-keys", operatorSource}));
    EXPECT_TRUE(inputs[0].value->equals(viewOf("project-secret")));
    EXPECT_TRUE(inputs[2].value->equals(viewOf(testing::projectKeysRegistry)));
    EXPECT_TRUE(inputs[3].value->equals(viewOf("operator-secret")));
}

TEST_F(RecoveryInventoryTest, RefusesWhatItCannotCarry) {
    expectFailure({}, RecoveryKeychainInventoryReaderError(ReaderCase::noRecoverableState));
    // Both fields fold to the same lowercased source id. The store holds neither item, so the
    // clash is found from the declarations alone, ahead of the noRecoverableState an empty store
    // would give.
    expectFailure({{"alpha", "Token"}, {"alpha", "token"}}, RecoveryKeychainInventoryReaderError(ReaderCase::ambiguousProjectKey));
    // One field that cannot be carried fails the whole read, even though beta's declaration is
    // fine. A slash already separates the parts of a project key's source id.
    expectFailure({{"alpha", "bad/field"}, {"beta", "fine"}}, RecoveryKeychainInventoryReaderError(ReaderCase::unrepresentableProjectKey));

    // An empty registry file is an error, unlike a missing one, which the read above simply passed
    // over.
    writeProtectedRegistry("Groups/v1/groups.json", "");
    expectFailure({}, RecoveryKeychainInventoryReaderError::registryUnreadable("groups"));
    // One byte over 1 MiB (1048576 + 1); the file of exactly 1048576 bytes further down is
    // accepted.
    writeProtectedRegistry("Groups/v1/groups.json", std::string(1048577, 'g'));
    expectFailure({}, RecoveryKeychainInventoryReaderError::registryUnreadable("groups"));
    // The protected state's files are the user's own and closed to others.
    writeProtectedRegistry("Groups/v1/groups.json", "{}");
    fs::permissions(protectedRegistry("Groups/v1/groups.json"), fs::perms::group_read, fs::perm_options::add);
    expectFailure({}, RecoveryKeychainInventoryReaderError::registryUnreadable("groups"));
    // A run of the letter g is not JSON, so this also shows that the inventory carries the
    // registry's bytes without parsing them.
    writeProtectedRegistry("Groups/v1/groups.json", std::string(1048576, 'g'));
    EXPECT_EQ(reader().inventory({}).size(), 1u);

    // The groups file from the step before is still readable, so the failure comes from the
    // zero-length credential. The status is 0 because the lookup itself reports no keychain error.
    items_.add(inventoryOperatorService, testing::rewrappedOperator().second, ByteView{});
    expectFailure({}, RecoveryKeychainInventoryReaderError::keychain(0));
}

// The group and organization registries, the project recipient rosters and the project root
// receipts decide whom values reach and whose keys are trusted: copies in the home's support
// folder, which the person's agents may write, never reach the vault.
TEST_F(RecoveryInventoryTest, TheTrustRegistriesAreReadFromTheProtectedStateOnly) {
    const std::vector<std::pair<std::string, std::string>> trust = {{"Groups/v1/groups.json", R"({"groups":[]})"},
                                                                    {"Organizations/v1/organizations.json", R"({"organizations":[]})"},
                                                                    {"Recovery/project-recipient-rosters-v1.json", R"({"rosters":[]})"},
                                                                    {"Recovery/project-root-receipts-v1.json", R"({"receipts":[]})"}};
    // These copies stay in place for the whole test. The project-keys registry is the one file
    // here that is read from the support folder.
    for (const auto& [relative, text] : trust) writeRegistry(relative, "planted");
    writeRegistry("ProjectKeys/v1/projects.json", testing::projectKeysRegistry);
    auto sourceIds = [&] {
        std::vector<std::string> ids;
        for (const auto& input : reader().inventory({})) ids.push_back(input.sourceId);
        return ids;
    };
    EXPECT_EQ(sourceIds(), (std::vector<std::string>{"dynamic:registry/project-keys"}));

    for (const auto& [relative, text] : trust) writeProtectedRegistry(relative, text);
    const auto inputs = reader().inventory({});
    // Four trust registries and the project-keys registry. This has to be an ASSERT, since the
    // loop below indexes inputs by the expected list.
    ASSERT_EQ(inputs.size(), 5u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"dynamic:registry/groups", R"({"groups":[]})"},
        {"dynamic:registry/organizations", R"({"organizations":[]})"},
        {"dynamic:registry/project-keys", std::string(testing::projectKeysRegistry)},
        {"dynamic:registry/project-recipient-rosters", R"({"rosters":[]})"},
        {"dynamic:registry/project-root-receipts", R"({"receipts":[]})"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(inputs[i].sourceId, expected[i].first);
        // Comparing the bytes matters as much as the ids: a value of "planted" would mean the
        // support folder's copy had been read.
        EXPECT_TRUE(inputs[i].value->equals(viewOf(expected[i].second))) << expected[i].first;
    }
}

TEST_F(RecoveryInventoryTest, TheBrokerBackendsReadAndTagThroughCustody) {
    auto items = std::make_shared<KeychainItems>();
    auto broker = std::make_shared<InProcessBroker>(items);
    const auto [operatorSource, operatorAccount] = testing::rewrappedOperator();
    BrokerRecoveryKeychainTransaction transaction(broker);

    // Refusals that need no broker run.
    const int before = broker->runs;
    // The query names a phrase-roots record and carries no tag. The status -50 is errSecParam, the
    // platform's code for a bad parameter.
    try {
        (void)transaction.isAbsent({"brassfield.vantle.phrase-roots.v1", "personal", std::nullopt});
        ADD_FAILURE();
    } catch (const RecoveryKeychainStateWriterError& error) {
        EXPECT_EQ(error, RecoveryKeychainStateWriterError::keychain(-50));
    }
    // The tag is one byte short of the 32 used below.
    try {
        (void)transaction.recoveryItems(Bytes(31, 1));
        ADD_FAILURE();
    } catch (const RecoveryFinalizationJournalError& error) {
        EXPECT_EQ(error.kind(), RecoveryFinalizationJournalError::Case::inconsistentKeychain);
    }
    EXPECT_EQ(broker->runs, before);

    const Bytes tag(32, 9);
    const RecoveryKeychainQuery query{std::string(inventoryOperatorService), operatorAccount, tag};
    EXPECT_TRUE(transaction.isAbsent(query));
    const Bytes reference = transaction.insert(viewOf("operator-secret"), query);
    // A second insert at the same service and account throws instead of replacing the stored
    // value.
    EXPECT_THROW((void)transaction.insert(viewOf("again"), query), RecoveryKeychainStateWriterError);
    // Records without this tag are not the transaction's.
    CustodyBrokerValueStore custody(broker);
    custody.create(viewOf("plain"), std::string(inventoryOperatorService), "untagged");
    // This tag has the right length but other bytes, so the search below must match the tag's
    // value and not merely its presence.
    custody.create(viewOf("other"), std::string(inventoryOperatorService), "other-tag", Bytes(32, 1));
    const auto found = transaction.recoveryItems(tag);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].target.account, operatorAccount);

    const RecoveryKeychainInventoryReader brokerReader(RecoveryKeychainStorageBackend::privateBroker, broker, std::nullopt);
    // Custody now holds three records under the operator service, yet one input comes back: the
    // accounts "untagged" and "other-tag" yield no source and are passed over without an error.
    const auto inputs = brokerReader.inventory({});
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].sourceId, operatorSource);

    transaction.deleteRecoveryItem(reference);
    transaction.deleteRecoveryItem(reference);  // already gone
    // Deleting a missing record of its own is harmless, but a reference to another service's
    // record is refused. The test creates no such record, so the refusal rests on what the
    // reference names.
    EXPECT_THROW(transaction.deleteRecoveryItem(CustodyRecordID("brassfield.vantle.phrase-roots.v1", "personal").canonicalMetadata()),
                 RecoveryFinalizationJournalError);

    // A broker failure must surface as a keychain status, here -25291 (errSecNotAvailable).
    // Reported as noRecoverableState, an outage would look like a store with nothing to recover.
    broker->fails = true;
    try {
        (void)brokerReader.inventory({});
        ADD_FAILURE();
    } catch (const RecoveryKeychainInventoryReaderError& error) {
        EXPECT_EQ(error, RecoveryKeychainInventoryReaderError::keychain(-25291));
    }
}

}  // namespace
}  // namespace vantle
