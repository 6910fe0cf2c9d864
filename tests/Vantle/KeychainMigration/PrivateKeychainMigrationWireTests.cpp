// The migration's wire between a staged copy and its parent: a good handover carries exactly the
// canonical inventory into the store; a handover replayed into another migration, truncated,
// sealed or proved under another key, or with one bit of its proof changed, is refused before
// anything is written.

#include "Vantle/Keychain/KeychainStore.h"
#include "Vantle/KeychainMigration/PrivateKeychainMigrationInventory.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>

namespace vantle::testing {
namespace {

namespace fs = std::filesystem;
namespace Inventory = PrivateKeychainMigrationInventory;
using Case = PrivateKeychainMigrationError::Case;
using Items = PrivateKeychainMigrationItems;

// The protected store in memory, standing where the broker's value store goes.
class MemoryCustody final : public KeychainCustodyValues {
public:
    // Keyed by service and account together, so one account name may occur under two services.
    std::map<std::pair<std::string, std::string>, Bytes> records;
    // Counts calls to create, including those that find the record already there, so an unchanged
    // count means that no write was even tried.
    int writes = 0;
    std::optional<SecretBytes> read(std::string_view service, std::string_view account) override {
        auto found = records.find({std::string(service), std::string(account)});
        if (found == records.end()) return std::nullopt;
        return SecretBytes(ByteView(found->second));
    }
    // ADD_FAILURE marks the test failed but lets it run on, so a forbidden call is reported even
    // if the migration would otherwise succeed.
    void upsert(ByteView, std::string_view, std::string_view) override { ADD_FAILURE() << "a migration never replaces an item"; }
    // An existing record keeps its value and the call returns false, since `emplace` never
    // overwrites.
    bool create(ByteView value, std::string_view service, std::string_view account) override {
        ++writes;
        return records.emplace(std::make_pair(std::string(service), std::string(account)), Bytes(value.begin(), value.end())).second;
    }
    bool replace(ByteView, std::string_view, std::string_view) override {
        ADD_FAILURE() << "a migration never replaces an item";
        return false;
    }
    bool remove(std::string_view, std::string_view) override {
        ADD_FAILURE() << "a migration never removes an item";
        return false;
    }
    bool exists(std::string_view service, std::string_view account) override {
        return records.contains({std::string(service), std::string(account)});
    }
    std::vector<std::string> accounts(std::string_view) override { return {}; }
};

PrivateKeychainMigrationItem item(std::string service, std::string account, std::string_view value) {
    return {std::move(service), std::move(account),
            SecretBytes(ByteView(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()))};
}

// Out of canonical order on purpose.
Items inventory() {
    // Canonical order would be the two drafts, the register and then the device identity, so a
    // wire that kept the order given would fail the comparisons.
    Items items;
    items.push_back(item("brassfield.vantle.local-device-identity", "v1", std::string(32, 'k')));
    items.push_back(item("brassfield.quillmark.register", "fingerprint-salt", std::string(64, 'a')));
    items.push_back(item("brassfield.quillmark.drafts", "payments/API_KEY", "a draft value"));
    items.push_back(item("brassfield.quillmark.drafts", "Payments/API_KEY", "another draft"));
    return items;
}

// Each item is cloned explicitly, which leaves the source list intact for its owner.
Items copyOf(const Items& items) {
    Items copy;
    for (const auto& one : items) copy.push_back(one.clone());
    return copy;
}

// Random on each call, so two challenges in one test stand for two separate migrations.
SecretBytes challenge() { return SecureRandom::secretBytes(Inventory::challengeBytes); }

// Passes only if the call throws a migration error of the expected kind. Returning normally is a
// failure, and an exception of another type escapes to the test framework, which fails the test.
template <class Call>
void expectRefused(Call call, Case expected, const std::string& why) {
    try {
        call();
        ADD_FAILURE() << why << ": accepted";
    } catch (const PrivateKeychainMigrationError& error) {
        EXPECT_EQ(error.kind(), expected) << why << ": " << error.what();
    }
}

TEST(KeychainMigrationWire, AGoodHandoverCarriesExactlyTheCanonicalInventoryAndInstallsItOnce) {
    const SecretBytes key = challenge();
    const Bytes sealed = Inventory::sealWire(inventory(), key);
    // Proved over the unsorted list yet accepted below with the sorted one, so the proof must not
    // depend on the order of the items.
    const std::string proof = Inventory::authentication(inventory(), key);
    EXPECT_EQ(proof.size(), 64u);
    const Items opened = Inventory::openWire(sealed, key);
    EXPECT_EQ(opened, Inventory::canonicalize(inventory()));
    // Byte order: "Payments" before "payments", the drafts before the register.
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_EQ(opened[0].account, "Payments/API_KEY");
    EXPECT_EQ(opened[1].account, "payments/API_KEY");
    EXPECT_EQ(opened[2].service, "brassfield.quillmark.register");

    MemoryCustody store;
    Inventory::installTransferred(opened, proof, key, store);
    ASSERT_EQ(store.records.size(), 4u);
    for (const auto& one : opened) EXPECT_TRUE(store.read(one.service, one.account)->equals(one.value)) << one.account;
    // Installed again after an interruption: the same values are accepted, nothing is written twice.
    const int writes = store.writes;
    // The values already stored are compared and accepted before any create call; otherwise the
    // count of writes would rise.
    Inventory::installTransferred(opened, proof, key, store);
    EXPECT_EQ(store.writes, writes);

    // An empty inventory travels as the magic and a zero count.
    const Bytes empty = Inventory::encodeWire({});
    EXPECT_EQ(empty, (Bytes{'V', 'T', 'M', '1', 0, 0, 0, 0}));
    // An empty inventory still goes through sealing, opening and proof, and installing it must not
    // throw.
    Inventory::installTransferred(Inventory::openWire(Inventory::sealWire({}, key), key), Inventory::authentication({}, key), key, store);
}

TEST(KeychainMigrationWire, RefusesATamperedHandoverBeforeWritingAnything) {
    const SecretBytes key = challenge();
    const Bytes sealed = Inventory::sealWire(inventory(), key);
    const std::string proof = Inventory::authentication(inventory(), key);
    const SecretBytes otherKey = challenge();
    MemoryCustody store;
    // Makes a call for expectRefused that uses the right key, so only the items or the proof can
    // be at fault. The proof is captured by value, but the items by reference: the returned call
    // must run within the same full expression when the items are a temporary.
    const auto install = [&](const Items& items, const std::string& givenProof) {
        return [&, givenProof] { Inventory::installTransferred(items, givenProof, key, store); };
    };

    // Replayed into the next migration, whose receiver chose another challenge.
    expectRefused([&] { (void)Inventory::openWire(sealed, otherKey); }, Case::protocolFailure, "replayed wire");
    // The items and proof belong together here; only the key differs, which shows that the proof
    // is bound to the challenge.
    expectRefused([&] { Inventory::installTransferred(inventory(), proof, otherKey, store); }, Case::migrationMismatch, "replayed proof");
    // Truncated, by its last byte or to nothing.
    expectRefused([&] { (void)Inventory::openWire(ByteView(sealed).first(sealed.size() - 1), key); }, Case::protocolFailure, "truncated");
    // An empty box is refused as an invalid challenge, unlike a truncated one, which is a protocol
    // failure.
    expectRefused([&] { (void)Inventory::openWire(ByteView(), key); }, Case::invalidChallenge, "empty");
    // One flipped byte anywhere in the box.
    for (const std::size_t at : {std::size_t{0}, std::size_t{20}, sealed.size() - 1}) {
        Bytes flipped = sealed;
        // Flips the lowest bit of one byte in a fresh copy, so the three positions are tried
        // separately: the first byte, one further in and the last.
        flipped[at] ^= 0x01;
        expectRefused([&] { (void)Inventory::openWire(flipped, key); }, Case::protocolFailure, "flipped byte " + std::to_string(at));
    }
    // Re-keyed: items of someone else's sealed and proved under their own key.
    Items forged = inventory();
    // Service, account and length stay as in the real item and only the value differs, so nothing
    // but the key can give the forgery away.
    forged[1] = item("brassfield.quillmark.register", "fingerprint-salt", std::string(64, 'f'));
    expectRefused([&] { (void)Inventory::openWire(Inventory::sealWire(forged, otherKey), key); }, Case::protocolFailure, "re-sealed");
    expectRefused(install(forged, Inventory::authentication(forged, otherKey)), Case::migrationMismatch, "re-proved");
    // The right items with one bit of the proof changed, or the proof in upper case.
    for (std::size_t bit = 0; bit < 4; ++bit) {
        std::string changed = proof;
        // The steps of 21 reach characters 0, 21, 42 and 63, the last being the proof's final
        // character. Flipping the low bit turns '2' into '3', still a valid digit, so checking the
        // form alone would not catch it.
        changed[bit * 21] = static_cast<char>(changed[bit * 21] ^ 0x01);
        expectRefused(install(inventory(), changed), Case::migrationMismatch, "proof bit " + std::to_string(bit));
    }
    std::string upper = proof;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A proof that happened to hold no letters would be unchanged in upper case and rightly
    // accepted, so that case is skipped.
    if (upper != proof) expectRefused(install(inventory(), upper), Case::migrationMismatch, "upper-case proof");
    // The store is shared by all the refusals above, so one check here covers them together.
    EXPECT_EQ(store.writes, 0) << "a refused handover wrote an item";

    // A record already holding another value: refused, and nothing beyond it is written.
    store.records[{"brassfield.quillmark.drafts", "Payments/API_KEY"}] = Bytes{'x'};
    // The conflicting record is the first in canonical order, so the three items after it must
    // stay unwritten although the proof is right.
    expectRefused(install(inventory(), proof), Case::migrationMismatch, "a different stored value");
    EXPECT_EQ(store.records.size(), 1u);

    // One byte short and one byte long: the length must match exactly, and sealing refuses both
    // just as it would refuse a missing key.
    for (const std::size_t size : {std::size_t{31}, std::size_t{33}})
        expectRefused([&] { (void)Inventory::sealWire(inventory(), SecureRandom::secretBytes(size)); }, Case::invalidChallenge,
                      "a challenge of " + std::to_string(size) + " bytes");
}

TEST(KeychainMigrationWire, ThePlainWireIsExactlyThatOfACanonicalListOfTheTablesItems) {
    const Bytes wire = Inventory::encodeWire(inventory());
    // The encoder was given the unsorted list, so this also shows that it sorts before writing.
    EXPECT_EQ(Inventory::decodeWire(wire), Inventory::canonicalize(inventory()));
    Bytes trailing = wire;
    trailing.push_back(0);
    expectRefused([&] { (void)Inventory::decodeWire(trailing); }, Case::protocolFailure, "a trailing byte");
    Bytes badMagic = wire;
    badMagic[3] = '2';
    expectRefused([&] { (void)Inventory::decodeWire(badMagic); }, Case::protocolFailure, "another magic");

    // Two items written in the wrong order.
    auto field = [](Bytes& out, std::string_view text) {
        // Writes a field as a four-byte big-endian length and then its bytes: "value" becomes 00
        // 00 00 05 followed by five characters.
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(text.size() >> shift));
        out.insert(out.end(), text.begin(), text.end());
    };
    // Built by hand because encodeWire would put the items in order. The count of 2 matches the
    // two items that follow, so order is the only thing wrong.
    Bytes unordered{'V', 'T', 'M', '1', 0, 0, 0, 2};
    for (const char* account : {"b", "a"}) {
        field(unordered, "brassfield.quillmark.drafts");
        field(unordered, account);
        field(unordered, "value");
    }
    expectRefused([&] { (void)Inventory::decodeWire(unordered); }, Case::protocolFailure, "out of order");
    Bytes foreign{'V', 'T', 'M', '1', 0, 0, 0, 1};
    field(foreign, "brassfield.vantle.something-else");
    field(foreign, "a");
    field(foreign, "value");
    // This wire is well formed, so the refusal is for the item and not for the protocol.
    expectRefused([&] { (void)Inventory::decodeWire(foreign); }, Case::invalidItem, "a service outside the table");

    Items outside;
    outside.push_back(item("brassfield.vantle.human-access-policy", "policy-v2", "x"));
    expectRefused([&] { (void)Inventory::encodeWire(outside); }, Case::invalidItem, "an account outside the table");
    Items tab;
    tab.push_back(item("brassfield.quillmark.drafts", "a\tb", "x"));
    expectRefused([&] { (void)Inventory::canonicalize(std::move(tab)); }, Case::invalidItem, "a tab in an account");
    Items large;
    // One byte over the limit, to hold the boundary exactly.
    large.push_back(item("brassfield.quillmark.drafts", "a", std::string(Inventory::largestValueBytes + 1, 'v')));
    expectRefused([&] { (void)Inventory::canonicalize(std::move(large)); }, Case::invalidItem, "a value of 4 MiB and a byte");
    Items twice = copyOf(inventory());
    // Same service and account as an item already in the list but with another value: the list is
    // refused whole, and neither value is chosen over the other.
    twice.push_back(item("brassfield.vantle.local-device-identity", "v1", std::string(32, 'o')));
    expectRefused([&] { (void)Inventory::canonicalize(std::move(twice)); }, Case::duplicateItem, "the device key from two rows");
}

TEST(KeychainMigrationWire, TheDeviceKeyFileIsReadOnlyInItsOwnPrivateForm) {
    TemporaryFolder folder("device-key");
    const fs::path dir = folder.path() / "keys";
    const fs::path file = dir / "device.key";
    // Starts from an empty folder each time, so a link left by an earlier row cannot affect the
    // next. The modes are set with `chmod` after creation, because the process's umask could
    // otherwise narrow them.
    const auto plant = [&](const std::string& bytes, mode_t mode, mode_t folderMode) {
        fs::remove_all(dir);
        fs::create_directory(dir);
        std::ofstream(file, std::ios::binary) << bytes;
        ::chmod(file.c_str(), mode);
        ::chmod(dir.c_str(), folderMode);
    };
    // The folder exists but the file does not, so this covers the file's absence alone.
    fs::create_directory(dir);
    EXPECT_TRUE(Inventory::readTenantDeviceItems(file).empty()) << "an absent file is no item and no error";
    plant(std::string(32, 'k'), 0600, 0700);
    const Items read = Inventory::readTenantDeviceItems(file);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], item("brassfield.vantle.local-device-identity", "v1", std::string(32, 'k')));

    struct Row {
        std::string name;
        std::function<void()> plantIt;
    };
    // Each row breaks one condition and keeps the others right, so the refusal can be traced to
    // it. The functions run later, one at a time, since all rows use the same path.
    const std::vector<Row> rows{
        {"mode 0644", [&] { plant(std::string(32, 'k'), 0644, 0700); }},
        {"31 bytes", [&] { plant(std::string(31, 'k'), 0600, 0700); }},
        {"33 bytes", [&] { plant(std::string(33, 'k'), 0600, 0700); }},
        {"a folder the group may read", [&] { plant(std::string(32, 'k'), 0600, 0750); }},
        {"a second link",
         [&] {
             // The file keeps its right size and mode; only its link count rises from one to two.
             plant(std::string(32, 'k'), 0600, 0700);
             fs::create_hard_link(file, dir / "second");
         }},
        {"a symbolic link",
         [&] {
             plant(std::string(32, 'k'), 0600, 0700);
             // The link leads to a file that would be accepted by itself, so the refusal must come
             // from the path being a symbolic link.
             fs::rename(file, dir / "real");
             fs::create_symlink(dir / "real", file);
         }},
    };
    for (const Row& row : rows) {
        row.plantIt();
        expectRefused([&] { (void)Inventory::readTenantDeviceFile(file); }, Case::invalidItem, row.name);
    }
}

}  // namespace
}  // namespace vantle::testing
