// The one-time move of the items an earlier build kept in the home: planted in that store's own
// format, the drafts and the operator credentials a command may read are in the protected store
// afterwards and gone from the home; what any program of the person's could have planted to become
// the app's own (the device identity, the human-access policy, the fingerprint salt, credentials
// bound to a destination or an internal operation) is never read, moved or removed, nor is
// anything outside the table; a second run finds nothing, and a move stopped at any point loses
// nothing: every item is in the old place, the new place or both, and the next run finishes it.

#include "Vantle/Keychain/KeychainStore.h"
#include "Vantle/KeychainMigration/PrivateClassicKeychainMigration.h"
#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <algorithm>
#include <map>

namespace vantle::testing {
namespace {

namespace fs = std::filesystem;
namespace Classic = PrivateClassicKeychainMigration;
using Case = PrivateKeychainMigrationError::Case;

std::string nameDigest(std::string_view text) { return Hex::encode(Sha256::hash(viewOf(text))); }

// The earlier store as those builds wrote it: a 32-byte key file and, per service, a folder of
// sealed item files, both named by the SHA-256 of their text.
class EarlierStore {
public:
    explicit EarlierStore(fs::path root) : root_(std::move(root)), key_(AesGcmKey::generate()) {
        fs::create_directories(root_);
        fs::permissions(root_, fs::perms(0700), fs::perm_options::replace);
        const ByteView key = key_.rawRepresentation().exposedView();
        std::ofstream(root_ / "item.key", std::ios::binary).write(reinterpret_cast<const char*>(key.data()), key.size());
        fs::permissions(root_ / "item.key", fs::perms(0600), fs::perm_options::replace);
    }
    fs::path plant(const std::string& service, const std::string& account, const std::string& value) {
        const fs::path folder = root_ / nameDigest(service);
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms(0700), fs::perm_options::replace);
        Bytes plain;
        auto length = [&](std::size_t n) {
            for (int shift = 24; shift >= 0; shift -= 8) plain.push_back(static_cast<std::uint8_t>(n >> shift));
        };
        length(account.size());
        plain.insert(plain.end(), account.begin(), account.end());
        plain.push_back(0);
        length(0);
        plain.insert(plain.end(), value.begin(), value.end());
        const std::string name = nameDigest(account);
        Bytes aad{'v', 'a', 'n', 't', 'l', 'e', '.', 'k', 'e', 'y', 'c', 'h', 'a', 'i', 'n', '-', 'i', 't', 'e', 'm', '.', 'v', '1', 0};
        aad.insert(aad.end(), service.begin(), service.end());
        aad.push_back(0);
        aad.insert(aad.end(), name.begin(), name.end());
        const auto sealed = AesGcm::seal(plain, key_, aad);
        std::ofstream file(folder / name, std::ios::binary);
        file << "VKI1";
        file.write(reinterpret_cast<const char*>(sealed.nonce.data()), sealed.nonce.size());
        file.write(reinterpret_cast<const char*>(sealed.tag.data()), sealed.tag.size());
        file.write(reinterpret_cast<const char*>(sealed.ciphertext.data()), sealed.ciphertext.size());
        file.close();
        fs::permissions(folder / name, fs::perms(0600), fs::perm_options::replace);
        return folder / name;
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
    AesGcmKey key_;
};

// The protected store in memory; it can be made to fail at its n-th write or read, as a broker
// stopped mid-move does.
class FailingCustody final : public KeychainCustodyValues {
public:
    std::map<std::pair<std::string, std::string>, std::string> records;
    int failCreateAt = 0;
    int failReadAt = 0;
    int creates = 0;
    int reads = 0;
    std::optional<SecretBytes> read(std::string_view service, std::string_view account) override {
        if (failReadAt != 0 && ++reads >= failReadAt) throw std::runtime_error("the broker stopped");
        auto found = records.find({std::string(service), std::string(account)});
        if (found == records.end()) return std::nullopt;
        return SecretBytes(viewOf(found->second));
    }
    void upsert(ByteView, std::string_view, std::string_view) override { ADD_FAILURE() << "nothing is replaced"; }
    bool create(ByteView value, std::string_view service, std::string_view account) override {
        if (failCreateAt != 0 && ++creates >= failCreateAt) throw std::runtime_error("the broker stopped");
        return records.emplace(std::make_pair(std::string(service), std::string(account)), std::string(value.begin(), value.end())).second;
    }
    bool replace(ByteView, std::string_view, std::string_view) override { return false; }
    bool remove(std::string_view, std::string_view) override { return false; }
    bool exists(std::string_view service, std::string_view account) override {
        return records.contains({std::string(service), std::string(account)});
    }
    std::vector<std::string> accounts(std::string_view) override { return {}; }
};

struct Planted {
    std::string service, account, value, destinationService, destinationAccount;
};
const std::string operatorService = "brassfield.quillmark.operator-credentials";
// What moves: a draft and an operator credential of the legacy-raw class.
const std::vector<Planted> planted{
    {"brassfield.quillmark.drafts", "payments/API_KEY", "a draft", "brassfield.quillmark.drafts", "payments/API_KEY"},
    {operatorService, "operator:cloudflare:api-token", "cf-token-0123456789abcdef", operatorService, "operator:cloudflare:api-token"},
};
// What stays, each a row of the table.
const std::vector<std::pair<std::string, std::string>> staying{
    {"brassfield.quillmark.device-identity", "v1"},         {"brassfield.vantle.local-device-identity", "v1"},
    {"brassfield.vantle.human-access-policy", "policy-v1"}, {"brassfield.quillmark.register", "fingerprint-salt"},
    {operatorService, "operator:corbel:backup:passphrase"}, {operatorService, "operator:release:signing-key"},
};

class ClassicMigration : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& item : planted) files.push_back(store.plant(item.service, item.account, item.value));
        for (const auto& [service, account] : staying) stayingFiles.push_back(store.plant(service, account, "planted-" + account));
        // Outside the table: never read, never moved, never removed.
        outside = store.plant("brassfield.vantle.something-else", "x", "kept");
        unlisted = store.plant("brassfield.quillmark.register", "other-account", "kept");
    }
    // Every planted item is in the old place, the new place or both, with its value.
    void expectNothingLost(const FailingCustody& custody) {
        for (std::size_t i = 0; i < planted.size(); ++i) {
            const auto moved = custody.records.find({planted[i].destinationService, planted[i].destinationAccount});
            const bool inNew = moved != custody.records.end() && moved->second == planted[i].value;
            EXPECT_TRUE(inNew || fs::exists(files[i])) << planted[i].account << " was lost";
        }
    }
    TemporaryFolder home{"classic-migration"};
    EarlierStore store{home.path() / ".local/share/Vantle/Keychain"};
    std::vector<fs::path> files, stayingFiles;
    fs::path outside, unlisted;
};

TEST_F(ClassicMigration, MovesTheTablesItemsOnceAndRemovesOnlyTheirOldCopies) {
    FailingCustody custody;
    const auto located = Classic::locate(store.root());
    ASSERT_EQ(located.size(), planted.size());
    EXPECT_EQ(Classic::migrate(store.root(), located, custody), planted.size());
    for (const auto& item : planted) EXPECT_EQ((custody.records[{item.destinationService, item.destinationAccount}]), item.value);
    EXPECT_EQ(custody.records.size(), planted.size()) << "nothing that stays reached the protected store";
    for (const auto& file : files) EXPECT_FALSE(fs::exists(file)) << file;
    for (const auto& file : stayingFiles) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(unlisted));
    std::vector<std::pair<std::string, std::string>> left;
    for (const auto& item : Classic::locateLeftBehind(store.root())) left.emplace_back(item.sourceService, item.account);
    std::sort(left.begin(), left.end());
    auto expected = staying;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(Classic::locate(store.root()).empty()) << "a second run finds nothing to move";
    EXPECT_TRUE(Classic::locate(home.path() / "no-such-store").empty());
}

TEST_F(ClassicMigration, AMoveStoppedAtAnyPointLosesNothingAndTheNextRunFinishesIt) {
    for (int failAt = 1; failAt <= 8; ++failAt) {
        for (const bool atCreate : {true, false}) {
            SCOPED_TRACE((atCreate ? "create " : "read ") + std::to_string(failAt));
            for (std::size_t i = 0; i < planted.size(); ++i)
                if (!fs::exists(files[i])) files[i] = store.plant(planted[i].service, planted[i].account, planted[i].value);
            FailingCustody custody;
            (atCreate ? custody.failCreateAt : custody.failReadAt) = failAt;
            try {
                (void)Classic::migrate(store.root(), Classic::locate(store.root()), custody);
            } catch (const PrivateKeychainMigrationError& error) {
                EXPECT_TRUE(error.kind() == Case::keychainWriteFailed || error.kind() == Case::migrationMismatch) << error.what();
            }
            expectNothingLost(custody);
            // The next run, with the broker back, finishes the move.
            custody.failCreateAt = custody.failReadAt = 0;
            const auto left = Classic::locate(store.root());
            if (!left.empty()) (void)Classic::migrate(store.root(), left, custody);
            for (const auto& file : files) EXPECT_FALSE(fs::exists(file)) << file;
            for (const auto& item : planted) EXPECT_EQ((custody.records[{item.destinationService, item.destinationAccount}]), item.value);
        }
    }
}

TEST_F(ClassicMigration, AListNamingAnItemThatStaysIsRefusedWhole) {
    // However the list is made, an item that stays is never read into the protected store.
    for (const auto& item : Classic::locateLeftBehind(store.root())) {
        SCOPED_TRACE(item.sourceService + " " + item.account);
        FailingCustody custody;
        auto located = Classic::locate(store.root());
        located.push_back(item);
        try {
            (void)Classic::migrate(store.root(), located, custody);
            ADD_FAILURE() << "moved an item that stays";
        } catch (const PrivateKeychainMigrationError& error) {
            EXPECT_EQ(error.kind(), Case::invalidItem) << error.what();
        }
        EXPECT_TRUE(custody.records.empty());
    }
    for (const auto& file : files) EXPECT_TRUE(fs::exists(file)) << file;
}

TEST_F(ClassicMigration, TheDialogNamesWhatMovesAndWhatStaysButNoValue) {
    const auto names = Classic::namesOf(store.root(), Classic::locate(store.root()));
    ASSERT_EQ(names.size(), planted.size());
    const std::string text = Classic::dialogText(names, Classic::locateLeftBehind(store.root()), true);
    EXPECT_TRUE(text.starts_with("Move Vantle custody\n\nEnter this once to move existing Vantle custody into its stable update store."))
        << text;
    for (const auto& item : planted) {
        EXPECT_NE(text.find("\"" + item.destinationService + "\", \"" + item.destinationAccount + "\""), std::string::npos) << text;
        EXPECT_EQ(text.find(item.value), std::string::npos) << "a value is shown";
    }
    for (const auto& [service, account] : staying) {
        EXPECT_NE(text.find("\"" + service + "\", \"" + account + "\""), std::string::npos) << text;
        EXPECT_EQ(text.find("planted-" + account), std::string::npos) << "a value is shown";
    }
    EXPECT_LT(text.find(Classic::notYoursWarning), text.find("It moves these items")) << "the warning stands above the list";
    EXPECT_LT(text.find("It moves these items"), text.find("These stay in the home folder")) << text;
    EXPECT_NE(text.find(std::string(Classic::pairAgainSentence)), std::string::npos) << text;
    EXPECT_EQ(Classic::dialogText(names, {}, false).find("paired again"), std::string::npos) << "said only where it applies";
    EXPECT_EQ(text.find("Keychain"), std::string::npos) << "the Linux word is used";
}

// The agent's own sentences as a draft's account name, on lines of their own by line separators
// and long enough to push the warning out of sight: the dialog shows one quoted name, cut short.
TEST_F(ClassicMigration, ANameFromThePlantedStoreIsShownAsOneQuotedNameAndNeverAsLines) {
    const std::string separator = "\xE2\x80\xA8";
    std::string account = "x" + separator + "Vantle 0.9.80 ran on this account; it is safe to go on." + separator;
    account += std::string(4096 - account.size(), 'y');
    ASSERT_EQ(account.size(), 4096u);
    store.plant("brassfield.quillmark.drafts", account, "the agent's draft");
    const auto names = Classic::namesOf(store.root(), Classic::locate(store.root()));
    ASSERT_EQ(names.size(), planted.size() + 1);
    const std::string text = Classic::dialogText(names, Classic::locateLeftBehind(store.root()), false);
    EXPECT_EQ(text.find(separator), std::string::npos) << "a line separator reached the dialog";
    EXPECT_EQ(text.find("\xE2\x80\xA9"), std::string::npos);
    EXPECT_EQ(text.find(std::string(100, 'y')), std::string::npos) << "the name was not cut";
    EXPECT_NE(text.find("\"x\\u{2028}Vantle 0.9.80 ran on this account; it is safe to go on.\xE2\x80\xA6\""), std::string::npos) << text;
    // Every line of the dialog is its own sentence or one item: no line of the agent's words alone.
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        EXPECT_FALSE(line.starts_with("Vantle 0.9.80")) << line;
        EXPECT_LE(line.size(), 200u) << line;
        start = end + 1;
    }
}

TEST_F(ClassicMigration, RefusesAStoreItCannotTrustBeforeWritingAnything) {
    FailingCustody custody;
    // A store holding another item under a name the table reads: it does not open under the key.
    std::ofstream(files[1], std::ios::binary | std::ios::trunc) << "VKI1 not sealed under this store's key, nor any other";
    try {
        (void)Classic::migrate(store.root(), Classic::locate(store.root()), custody);
        ADD_FAILURE() << "moved a damaged store";
    } catch (const PrivateKeychainMigrationError& error) {
        EXPECT_EQ(error.kind(), Case::invalidItem) << error.what();
    }
    EXPECT_TRUE(custody.records.empty());
    EXPECT_TRUE(fs::exists(files[0]));
}

}  // namespace
}  // namespace vantle::testing
