// The phrase root store over the real protected item store (the protected-state stand-in) and,
// for items the store itself never writes, over a stand-in item store.

#include "Vantle/Recovery/Phrase/PhraseRootReplacement.h"
#include "Vantle/Recovery/Phrase/PhraseRootStore.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantleRecoveryProtocol/RecipientKey.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantleRecoveryProtocol/PhraseFolderEnvelope.h"
#include "support/ByteSearch.h"
#include "support/InProcessBroker.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <map>

namespace vantle {
namespace {

// Builds a root by repeating one byte, so two different fills stand for two different roots and a
// test can rebuild the same root later for comparison. The default of 32 bytes is the one length
// the store accepts; other counts serve the tests that expect a refusal.
Bytes rootOf(std::uint8_t fill, std::size_t count = 32) { return Bytes(count, fill); }

class PhraseRootStoreTest : public ::testing::Test {
protected:
    testing::ProtectedStateStandIn state_;
    // Shared with the store below, so a test can look at what the store wrote, or plant an item
    // without going through the store's own checks.
    std::shared_ptr<KeychainItems> items_ = std::make_shared<KeychainItems>();
    PhraseRootStore store_{KeychainBackend::dataProtection, std::make_shared<SystemPhraseRootKeychain>(items_)};
};

TEST_F(PhraseRootStoreTest, CreatesOnceLoadsBackAndListsWithoutOverwriting) {
    EXPECT_TRUE(store_.statuses().empty());
    const PhraseRootStatus project = store_.create(rootOf(7), PhraseRootDomain("web"));
    EXPECT_EQ(project, PhraseRootStatus::of(PhraseRootDomain("web"), PhraseFolderCrypto::rootKeyId(rootOf(7))));
    EXPECT_EQ(project.domainKind, "project");
    EXPECT_EQ(project.rootKeyId.size(), 71u);
    store_.create(rootOf(9), PhraseRootDomain("billing"));
    const PhraseRootStatus personal = store_.create(rootOf(5), PhraseRootDomain::personal());
    EXPECT_EQ(personal.domainIdentifier, "personal");

    // The accounts and the generic attribute as the item store holds them.
    const auto stored = items_->attributes(std::string(PhraseRootStore::service), "project:web");
    // Stops the test here if the item or its generic attribute is absent, since the next line
    // dereferences both.
    ASSERT_TRUE(stored && stored->generic);
    EXPECT_EQ(std::string(stored->generic->begin(), stored->generic->end()), project.rootKeyId);
    EXPECT_TRUE(items_->exists(std::string(PhraseRootStore::service), "personal"));

    // FAIL records a failure and returns without throwing, so the catch block sees only what
    // create throws. The load after it shows that the refused create left the first root, 7, in
    // place.
    try {
        store_.create(rootOf(8), PhraseRootDomain("web"));
        FAIL() << "a second root for a held domain";
    } catch (const PhraseRootStoreError& error) {
        EXPECT_EQ(error.kind(), PhraseRootStoreError::Case::alreadyExists);
    }
    EXPECT_TRUE(store_.load(PhraseRootDomain("web")).equals(rootOf(7)));

    // The roots were created as web, billing, personal, yet the list must come back with personal
    // first and then the projects by name, so the order does not depend on when a root was
    // created.
    std::vector<std::string> order;
    for (const PhraseRootStatus& status : store_.statuses()) order.push_back(status.domainKind + "/" + status.domainIdentifier);
    EXPECT_EQ(order, (std::vector<std::string>{"personal/personal", "project/billing", "project/web"}));

    // No root's bytes sit in the clear anywhere under the state root.
    const std::string raw(32, '\x07');
    // The 32 bytes of 0x07 searched for are exactly rootOf(7), the root still held for project web
    // at this point.
    EXPECT_TRUE(testing::filesHolding(state_.root(), {raw}).empty());
}

TEST_F(PhraseRootStoreTest, RefusesRootsOfAnotherLengthAndReportsMissingOnes) {
    // Covers an empty root and both neighbours of the valid length, so a check that only set a
    // minimum or only a maximum would fail here.
    for (std::size_t count : {0u, 31u, 33u}) {
        try {
            store_.create(rootOf(1, count), PhraseRootDomain::personal());
            FAIL() << count;
        } catch (const PhraseRootStoreError& error) {
            EXPECT_EQ(error.kind(), PhraseRootStoreError::Case::invalidRoot);
            EXPECT_STREQ(error.what(), "A phrase root must contain exactly 32 bytes");
        }
    }
    // A refused root must leave nothing behind: the length is judged before any item becomes
    // visible in the listing.
    EXPECT_TRUE(store_.statuses().empty());
    // A missing root is reported by an exception with its own kind, not by an empty result, so
    // callers can tell it from a root that is held but damaged.
    try {
        store_.load(PhraseRootDomain::personal());
        FAIL();
    } catch (const PhraseRootStoreError& error) {
        EXPECT_EQ(error.kind(), PhraseRootStoreError::Case::notFound);
        EXPECT_STREQ(error.what(), "No root exists for that Recovery Phrase on this computer");
    }
}

using testing::InProcessBroker;

// A broker that cannot be reached.
class AbsentBroker : public CustodyBrokerRequesting {
public:
    // Throws a plain runtime_error on purpose: the store has to turn it into its own
    // PhraseRootStoreError, and a leaked runtime_error would miss the catch in the test below.
    CustodyResponse perform(const CustodyRequest&) override { throw std::runtime_error("no broker"); }
};

TEST_F(PhraseRootStoreTest, ThroughTheBrokerRootsAreCustodyRecordsWithTheirIdAsMetadata) {
    // With the keychain argument null, the store has only the broker to work through. The broker
    // runs over the fixture's items.
    PhraseRootStore store(KeychainBackend::loginKeychain, nullptr, std::make_shared<InProcessBroker>(items_));
    EXPECT_TRUE(store.statuses().empty());
    const PhraseRootStatus created = store.create(rootOf(4), PhraseRootDomain("web"));
    store.create(rootOf(6), PhraseRootDomain::personal());
    EXPECT_TRUE(store.load(PhraseRootDomain("web")).equals(rootOf(4)));
    // A duplicate has to surface as the same alreadyExists kind as with the direct keychain,
    // although here the refusal travels back through the broker.
    try {
        store.create(rootOf(5), PhraseRootDomain("web"));
        FAIL();
    } catch (const PhraseRootStoreError& error) {
        EXPECT_EQ(error.kind(), PhraseRootStoreError::Case::alreadyExists);
    }
    const std::vector<PhraseRootStatus> statuses = store.statuses();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].domainKind, "personal");
    // Equality with the status that create returned shows that the root key id came back intact
    // from the listing. Personal holds index 0 although it was created second.
    EXPECT_EQ(statuses[1], created);
    try {
        store.load(PhraseRootDomain("api"));
        FAIL();
    } catch (const PhraseRootStoreError& error) {
        EXPECT_EQ(error.kind(), PhraseRootStoreError::Case::notFound);
    }

    PhraseRootStore unreachable(KeychainBackend::loginKeychain, nullptr, std::make_shared<AbsentBroker>());
    // Runs create, statuses and load in turn against the unreachable broker. All three must give
    // the same message, so an unreachable broker is never mistaken for an empty store or a missing
    // root.
    for (const std::function<void()>& call :
         std::vector<std::function<void()>>{[&] { unreachable.create(rootOf(1), PhraseRootDomain::personal()); },
                                            [&] { unreachable.statuses(); }, [&] { unreachable.load(PhraseRootDomain::personal()); }}) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const PhraseRootStoreError& error) {
            EXPECT_STREQ(error.what(), "The phrase-root key store boundary is unavailable");
        }
    }
}

// Items as a damaged or foreign store could hold them.
class CannedKeychain final : public PhraseRootKeychainAccessing {
public:
    struct Item {
        Bytes data;
        // Optional so that a test can hold an item with no id, which the store's own create does
        // not produce.
        std::optional<std::string> rootKeyId;
    };
    // Keyed by account alone, as the methods below ignore the service name. Tests write here
    // directly to replace an item, which add would refuse.
    std::map<std::string, Item> items;

    std::int32_t add(const std::string&, const std::string& account, ByteView data, const std::string& id) override {
        if (items.contains(account)) return KeychainItems::statusDuplicateItem;
        items[account] = {Bytes(data.begin(), data.end()), id};
        return 0;
    }
    // Items without an id are left out of the rows but still count for the status. A map holding
    // one such item gives status 0 with an empty row list, while an empty map gives
    // statusItemNotFound, so the two situations stay distinct.
    Listing listMetadata(const std::string&) override {
        Listing listing;
        listing.rows.emplace();
        for (const auto& [account, item] : items)
            if (item.rootKeyId) listing.rows->push_back({account, *item.rootKeyId});
        listing.status = items.empty() ? KeychainItems::statusItemNotFound : 0;
        return listing;
    }
    // Reports an absent account by status alone, with no data. For a held item it passes on the
    // bytes and the id exactly as stored, even when they disagree or the id is absent, so that
    // judging them is left to the store.
    Read read(const std::string&, const std::string& account) override {
        Read read;
        auto found = items.find(account);
        if (found == items.end()) {
            read.status = KeychainItems::statusItemNotFound;
            return read;
        }
        read.data.emplace(ByteView(found->second.data));
        read.rootKeyId = found->second.rootKeyId;
        return read;
    }
};

TEST(PhraseRootStoreStoredData, RefusesWhatFailsItsChecks) {
    auto keychain = std::make_shared<CannedKeychain>();
    PhraseRootStore store(KeychainBackend::dataProtection, keychain);
    // Uses ADD_FAILURE so that the later cases still run after one fails. An exception of another
    // type is not caught here and fails the whole test.
    const auto expectCase = [](auto&& call, PhraseRootStoreError::Case expected) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const PhraseRootStoreError& error) {
            EXPECT_EQ(error.kind(), expected) << error.what();
        }
    };
    // Another root's id: loading refuses, the listing shows the stored id.
    keychain->items["personal"] = {rootOf(1), PhraseFolderCrypto::rootKeyId(rootOf(2))};
    expectCase([&] { store.load(PhraseRootDomain::personal()); }, PhraseRootStoreError::Case::invalidRoot);
    EXPECT_EQ(store.statuses().at(0).rootKeyId, PhraseFolderCrypto::rootKeyId(rootOf(2)));
    // No id at all: left out of the listing, refused by loading.
    keychain->items["personal"] = {rootOf(1), std::nullopt};
    expectCase([&] { store.load(PhraseRootDomain::personal()); }, PhraseRootStoreError::Case::invalidRoot);
    EXPECT_TRUE(store.statuses().empty());
    // Stored bytes of another length.
    keychain->items["personal"] = {rootOf(1, 31), PhraseFolderCrypto::rootKeyId(rootOf(1))};
    expectCase([&] { store.load(PhraseRootDomain::personal()); }, PhraseRootStoreError::Case::invalidRoot);
    // A malformed id fails the listing; so does an account that names no valid project.
    keychain->items["personal"] = {rootOf(1), "sha256:ABC"};
    expectCase([&] { store.statuses(); }, PhraseRootStoreError::Case::invalidRoot);
    // Puts a sound personal item back first, so that the project account added next is the only
    // thing the listing can object to. That refusal is a PhraseRootDomainError, which expectCase
    // would not catch, hence the separate check.
    keychain->items["personal"] = {rootOf(1), PhraseFolderCrypto::rootKeyId(rootOf(1))};
    keychain->items["project:-bad"] = {rootOf(3), PhraseFolderCrypto::rootKeyId(rootOf(3))};
    EXPECT_THROW(store.statuses(), PhraseRootDomainError);
}

// A held root gives way to other words only while it opens nothing this computer has: each row
// leaves one record naming a key made from it (or a use of it), and the root stays as it was.
TEST_F(PhraseRootStoreTest, AHeldRootIsReplacedOnlyWhileItOpensNothingHere) {
    const Bytes wanted = rootOf(0x11);
    // The archive lists only the key made from 0x11, and no held root below uses that fill, so the
    // archive counts against a held root only in the row that swaps the list.
    const std::vector<std::string> archive{RecipientKeyCrypto::publicKey(wanted).keyId()};
    const BridgeDate now{std::chrono::seconds(1'790'000'000)};
    const ProjectRecipientRosterStore rosters;
    const ProjectRootReceiptStore receipts;
    enum class Leave { sealed, roster, receipt, keptBeforeTheRecord, archiveOpensWithIt };
    const std::vector<std::pair<Leave, const char*>> rows{
        {Leave::sealed, "an archive sealed with it here, or a key derived from it"},
        {Leave::roster, "a roster that lists its recipient key"},
        {Leave::receipt, "a receipt that names its root key id"},
        {Leave::keptBeforeTheRecord, "a root kept before the record of uses"},
        {Leave::archiveOpensWithIt, "the archive at hand opens with it"},
    };
    // Incremented before use, so the five rows get roots filled with 0x31 to 0x35 and domains
    // project-49 to project-53. With a fresh root and domain for each row, a record left by one
    // row cannot decide the outcome of another.
    std::uint8_t fill = 0x30;
    for (const auto& [leave, what] : rows) {
        const Bytes held = rootOf(++fill);
        const PhraseRootDomain domain("project-" + std::to_string(fill));
        const std::string heldId = PhraseFolderCrypto::rootKeyId(held);
        const RecipientPublicKey heldKey = RecipientKeyCrypto::publicKey(held);
        if (leave == Leave::keptBeforeTheRecord) {
            // Writes the item directly instead of calling create, so the root and its id are held
            // but nothing has noted the root as unused. The replacement must treat that lack of
            // knowledge as a possible use.
            items_->add(std::string(PhraseRootStore::service), domain.storageAccount(), held, Bytes(heldId.begin(), heldId.end()));
        } else {
            store_.create(held, domain);
            // Sets the baseline: straight after create the root counts as unused and opens
            // nothing, so the refusal further down can only come from the one record this row
            // leaves.
            EXPECT_TRUE(store_.isUnused(heldId)) << what;
            EXPECT_TRUE(PhraseRootReplacement::opensNothingHere(held, archive, rosters, receipts, store_)) << what;
        }
        std::vector<std::string> opening = archive;
        switch (leave) {
        // Only the side effect matters, so the root is discarded: loading for use ends the root's
        // standing as unused, even though nothing is actually sealed here.
        case Leave::sealed: (void)store_.loadForUse(domain); break;
        // The roster is filed under web, not under this row's project, so the match has to be made
        // on the recipient key id and not on the domain.
        case Leave::roster: rosters.add({"Me", Base64URL::encode(heldKey.x963Representation()), heldKey.keyId(), now}, "web", now); break;
        case Leave::receipt: receipts.record({"other", heldId, ProjectRootReceiptSource::custodian, now}); break;
        case Leave::keptBeforeTheRecord: break;
        // Swaps the list for one naming the held root's own key. The root is still recorded as
        // unused, so this row shows that the archive check stands on its own.
        case Leave::archiveOpensWithIt: opening = {heldKey.keyId()}; break;
        }
        EXPECT_FALSE(PhraseRootReplacement::opensNothingHere(held, opening, rosters, receipts, store_)) << what;
        // The replacement has to make the same judgement itself and refuse with inUse, so a caller
        // that skips the question above still cannot lose a root in use.
        try {
            PhraseRootReplacement::replaceHeldRoot(store_, domain, SecretBytes(ByteView(wanted)), opening, rosters, receipts);
            ADD_FAILURE() << what << ": replaced";
        } catch (const PhraseRootStoreError& error) {
            EXPECT_EQ(error.kind(), PhraseRootStoreError::Case::inUse) << what;
        }
        // Compares the bytes after the refusal, since an error raised only after the old root was
        // overwritten would pass the check on its kind.
        EXPECT_TRUE(store_.load(domain).equals(held)) << what;
    }
}

// The one road through: the held root opens nothing here, the archive's words take its place,
// and the new root is never listed as unused (it opens the archive it was recorded for).
TEST_F(PhraseRootStoreTest, ARootThatOpensNothingGivesWayToTheArchivesWords) {
    const PhraseRootDomain personal = PhraseRootDomain::personal();
    const Bytes held = rootOf(0x33), wanted = rootOf(0x11);
    const std::vector<std::string> archive{RecipientKeyCrypto::publicKey(wanted).keyId()};
    store_.create(held, personal);
    PhraseRootReplacement::replaceHeldRoot(store_, personal, SecretBytes(ByteView(wanted)), archive, ProjectRecipientRosterStore(),
                                           ProjectRootReceiptStore());
    EXPECT_TRUE(store_.load(personal).equals(wanted));
    // The id kept beside the root must change together with the bytes; a leftover id of the old
    // root would make load refuse the item as invalidRoot.
    EXPECT_EQ(store_.statuses().front().rootKeyId, PhraseFolderCrypto::rootKeyId(wanted));
    // Creating the first root had listed it as unused, so an empty list shows both that its entry
    // is gone and that the new root did not get one.
    EXPECT_TRUE(PhraseRootUseRecord().unusedRootKeyIds().empty());
    // A stale judgement (the held root changed meanwhile) replaces nothing.
    EXPECT_THROW(store_.replace(held, personal, PhraseFolderCrypto::rootKeyId(held)), PhraseRootStoreError);
    // The id passed to replace was that of the 0x33 root, while 0x11 is now held. The mismatch
    // must stop the write, leaving the current root as it was.
    EXPECT_TRUE(store_.load(personal).equals(wanted));
}

}  // namespace
}  // namespace vantle
