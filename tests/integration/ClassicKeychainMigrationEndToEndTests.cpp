// The one-time move on a trial install of this build, made by the real install-bundle as root:
// a migrationPerson's earlier store in their home (planted in that store's own format) moves into the
// protected store through the installed app and its broker once the migrationPerson's password is
// accepted. A cancel or refused passwords change nothing, a second run finds nothing to move, and
// a copy of the app that is not the installed one is refused before anything is asked.

#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "support/CodeSigningFixtures.h"
#include "support/OtherUsers.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t migrationPerson = 65534;
constexpr gid_t migrationPersonGroup = 65534;

struct MigrationRun {
    int code = -1;
    std::string out, err;
};

MigrationRun runMigrationProgram(const fs::path& program, const std::vector<std::string>& arguments,
                                 std::vector<std::string> environment = {}) {
    ChildProcessOptions options;
    options.executable = program;
    options.arguments = arguments;
    options.environment = environment.empty() ? std::vector<std::string>{"PATH=/usr/bin:/bin:/usr/sbin:/sbin"} : std::move(environment);
    options.workingDirectory = "/";
    const auto result = ChildProcess::run(options, {}, 120s);
    return {result.status.exited ? result.status.code : -1, stringOf(result.standardOutput), stringOf(result.standardError)};
}

std::string itemFileName(std::string_view text) { return Hex::encode(Sha256::hash(viewOf(text))); }

class ClassicKeychainMigrationEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "installs a trial install with its group and acts as another user (as CI does)";
        for (const char* tool : {"/usr/bin/setpriv", "/usr/sbin/groupdel", "/usr/bin/env"})
            if (::access(tool, X_OK) != 0) GTEST_SKIP() << "needs " << tool;
        fs::permissions(trial.path(), fs::perms(0755), fs::perm_options::replace);
        if (const auto closed = testing::folderClosedToOthers(trial.path())) GTEST_SKIP() << *closed << " cannot be passed through";
        std::random_device random;
        group = "vantle-km-" + std::to_string(random() % 100000000);
        const fs::path root = trial.path() / "root";
        fs::create_directories(root);
        fs::permissions(root, fs::perms(0755), fs::perm_options::replace);
        const MigrationRun install = runMigrationProgram(fs::path(VANTLE_BINARY_DIR) / "install-bundle",
                                                         {"--bundle", VANTLE_BUNDLE_DIR, "--root", root.string(), "--group", group});
        ASSERT_EQ(install.code, 0) << install.err;
        app = root / fs::path(VANTLE_INSTALLED_APP).relative_path();
        state = root / fs::path(VANTLE_STATE_DIR).relative_path();
        std::string pattern = "/tmp/vt-km-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        homes = pattern;
        fs::permissions(homes, fs::perms(0755), fs::perm_options::replace);
        home = homes / "home";
        fs::create_directory(home);
        ASSERT_EQ(::chown(home.c_str(), migrationPerson, migrationPersonGroup), 0);
        fs::permissions(home, fs::perms(0700), fs::perm_options::replace);
        plantEarlierStore();
    }
    void TearDown() override {
        std::error_code ignored;
        if (!homes.empty()) fs::remove_all(homes, ignored);
        if (!group.empty() && ::getgrnam(group.c_str()) != nullptr) (void)runMigrationProgram("/usr/sbin/groupdel", {group});
    }

    // The earlier store as those builds wrote it: a key file and, per service, sealed item files.
    void plantEarlierStore() {
        store = home / ".local/share/Vantle/Keychain";
        fs::create_directories(store);
        const AesGcmKey key = AesGcmKey::generate();
        const ByteView keyBytes = key.rawRepresentation().exposedView();
        writeFile(store / "item.key", std::string(keyBytes.begin(), keyBytes.end()));
        const std::vector<std::array<std::string, 3>> items{{"brassfield.vantle.local-device-identity", "v1", std::string(32, 'k')},
                                                            {"brassfield.quillmark.drafts", "payments/API_KEY", "a draft"},
                                                            {"brassfield.quillmark.register", "fingerprint-salt", std::string(64, 'a')},
                                                            {"brassfield.vantle.something-else", "x", "not the table's"}};
        for (const auto& [service, account, value] : items) {
            const fs::path folder = store / itemFileName(service);
            fs::create_directories(folder);
            Bytes plain;
            auto length = [&](std::size_t n) {
                for (int shift = 24; shift >= 0; shift -= 8) plain.push_back(static_cast<std::uint8_t>(n >> shift));
            };
            length(account.size());
            plain.insert(plain.end(), account.begin(), account.end());
            plain.push_back(0);
            length(0);
            plain.insert(plain.end(), value.begin(), value.end());
            const std::string name = itemFileName(account);
            const std::string label = "vantle.keychain-item.v1";
            Bytes aad(label.begin(), label.end());
            aad.push_back(0);
            aad.insert(aad.end(), service.begin(), service.end());
            aad.push_back(0);
            aad.insert(aad.end(), name.begin(), name.end());
            const auto sealed = AesGcm::seal(plain, key, aad);
            std::string file = "VKI1";
            file.append(sealed.nonce.begin(), sealed.nonce.end());
            file.append(sealed.tag.begin(), sealed.tag.end());
            file.append(sealed.ciphertext.begin(), sealed.ciphertext.end());
            writeFile(folder / name, file);
            (service == "brassfield.vantle.something-else" ? outside : moved).push_back(folder / name);
        }
        for (const auto& entry : fs::recursive_directory_iterator(home / ".local")) {
            ASSERT_EQ(::lchown(entry.path().c_str(), migrationPerson, migrationPersonGroup), 0);
            fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0700 : 0600), fs::perm_options::replace);
        }
        ASSERT_EQ(::chown((home / ".local").c_str(), migrationPerson, migrationPersonGroup), 0);
    }
    static void writeFile(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

    // The lane as the migrationPerson, answering the password dialog with the script's lines.
    MigrationRun lane(const fs::path& bundle, const std::string& answers) {
        const fs::path script = home / "answers";
        writeFile(script, answers);
        (void)::chown(script.c_str(), migrationPerson, migrationPersonGroup);
        return runMigrationProgram(
            "/usr/bin/setpriv",
            {"--reuid=" + std::to_string(migrationPerson), "--regid=" + std::to_string(migrationPersonGroup), "--clear-groups", "--",
             "/usr/bin/env", "-i", "VANTLE_TEST_HOME=" + home.string(), "VANTLE_TEST_INSTALLED_APP=" + app.string(),
             "VANTLE_TEST_STATE_ROOT=" + state.string(), "VANTLE_TEST_GROUP=" + group, "VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + script.string(),
             "HOME=" + home.string(), "PATH=/usr/bin:/bin", (bundle / std::string(BundleLayout::appExecutable)).string(),
             "--private-classic-keychain-migration", "upd_" + std::string(32, 'a')});
    }
    bool allPresent(const std::vector<fs::path>& files) {
        return std::all_of(files.begin(), files.end(), [](const fs::path& file) { return fs::exists(file); });
    }

    testing::BuildTreeTemporaryFolder trial;
    std::string group;
    fs::path app, state, homes, home, store;
    std::vector<fs::path> moved, outside;
};

TEST_F(ClassicKeychainMigrationEndToEnd, MovesTheEarlierItemsOnceThePasswordIsAcceptedAndNeverOtherwise) {
    struct Refusal {
        std::string answers;
        int code;
        std::string message;
    };
    for (const Refusal& refusal :
         {Refusal{"cancel\n", 1, "Private custody migration was canceled; existing custody was kept"},
          Refusal{"deny\ndeny\ndeny\n", 1, "Private custody migration did not complete; existing custody was kept"}}) {
        const MigrationRun run = lane(app, refusal.answers);
        EXPECT_EQ(run.code, refusal.code) << run.out << run.err;
        EXPECT_NE(run.out.find(refusal.message), std::string::npos) << run.out;
        EXPECT_TRUE(allPresent(moved)) << "a refused password changed the earlier store";
    }
    // A copy that is not the installed app is refused before anything is asked.
    const MigrationRun copy = lane(VANTLE_BUNDLE_DIR, "allow\n");
    EXPECT_EQ(copy.code, 78) << copy.out << copy.err;
    EXPECT_NE(copy.out.find("Vantle could not safely prepare the custody migration"), std::string::npos) << copy.out;
    EXPECT_TRUE(allPresent(moved));

    // A wrong password first, then the right one: the items move, read back through the broker.
    const MigrationRun run = lane(app, "deny\nallow\n");
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out,
              R"({"itemCount":3,"schemaVersion":"vantle.private-classic-keychain-migration.v1","status":"migrated","transactionId":"upd_)" +
                  std::string(32, 'a') + "\"}\n");
    for (const auto& file : moved) EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(allPresent(outside)) << "an item outside the table was touched";

    const MigrationRun again = lane(app, "");
    ASSERT_EQ(again.code, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("\"itemCount\":0"), std::string::npos) << again.out;
}

}  // namespace
}  // namespace vantle
