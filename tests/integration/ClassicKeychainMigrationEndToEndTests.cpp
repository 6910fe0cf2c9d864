// The one-time move on a trial install of this build, made by the real install-bundle as root:
// a migrationPerson's earlier store in their home (planted in that store's own format) moves into the
// protected store through the installed app and its broker once the migrationPerson's password is
// accepted, but only what a program of theirs could as well have given: the device identity and the
// fingerprint salt stay. A cancel or refused passwords change nothing, a second run finds nothing to
// move, and a copy of the app that is not the installed one is refused before anything is asked.
// An agent's complete planting on a fresh account (a device key, a destination-bound credential, a
// home incident register and group registry) gives it nothing, the lane answered "allow".

#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleDocuments/BridgeJSON.h"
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
        // The run group the install made beside it.
        if (!group.empty() && ::getgrnam((group + "-run").c_str()) != nullptr)
            (void)runMigrationProgram("/usr/sbin/groupdel", {group + "-run"});
    }

    // The earlier store as those builds wrote it: a key file and, per service, sealed item files.
    void plantEarlierStore() {
        store = home / ".local/share/Vantle/Keychain";
        fs::create_directories(store);
        const ByteView keyBytes = key.rawRepresentation().exposedView();
        writeFile(store / "item.key", std::string(keyBytes.begin(), keyBytes.end()));
        plantItems({{"brassfield.vantle.local-device-identity", "v1", std::string(32, 'k')},
                    {"brassfield.quillmark.drafts", "payments/API_KEY", "a draft"},
                    {"brassfield.quillmark.register", "fingerprint-salt", std::string(64, 'a')},
                    {"brassfield.vantle.something-else", "x", "not the table's"}});
    }
    void plantItems(const std::vector<std::array<std::string, 3>>& items) {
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
            (service == "brassfield.quillmark.drafts" ? moved : outside).push_back(folder / name);
        }
        ownHomeFiles();
    }
    // Everything under .local is the person's, closed to others, as their programs leave it.
    void ownHomeFiles() {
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

    // The lane's or a command's run as the migrationPerson.
    MigrationRun runAs(const std::vector<std::string>& arguments) {
        std::vector<std::string> command{"--reuid=" + std::to_string(migrationPerson),
                                         "--regid=" + std::to_string(migrationPersonGroup),
                                         "--clear-groups",
                                         "--",
                                         "/usr/bin/env",
                                         "-i",
                                         "VANTLE_TEST_HOME=" + home.string(),
                                         "VANTLE_TEST_INSTALLED_APP=" + app.string(),
                                         "VANTLE_TEST_STATE_ROOT=" + state.string(),
                                         "VANTLE_TEST_GROUP=" + group,
                                         "HOME=" + home.string(),
                                         "PATH=/usr/bin:/bin",
                                         (app / std::string(BundleLayout::appExecutable)).string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return runMigrationProgram("/usr/bin/setpriv", command);
    }

    AesGcmKey key = AesGcmKey::generate();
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
        bool notice;  // the person is told that nothing was lost (the scripted run writes it to stderr)
    };
    for (const Refusal& refusal :
         {Refusal{"cancel\n", 1, "Private custody migration was canceled; existing custody was kept", false},
          Refusal{"deny\ndeny\ndeny\n", 1, "Private custody migration did not complete; existing custody was kept", true}}) {
        const MigrationRun run = lane(app, refusal.answers);
        EXPECT_EQ(run.code, refusal.code) << run.out << run.err;
        EXPECT_NE(run.out.find(refusal.message), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find("Migration stopped\nExisting custody was kept. You can close this window safely.\n") != std::string::npos,
                  refusal.notice)
            << run.err;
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
              R"({"itemCount":1,"schemaVersion":"vantle.private-classic-keychain-migration.v1","status":"migrated","transactionId":"upd_)" +
                  std::string(32, 'a') + "\"}\n");
    for (const auto& file : moved) EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(allPresent(outside)) << "an item that stays, or one outside the table, was touched";

    const MigrationRun again = lane(app, "");
    ASSERT_EQ(again.code, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("\"itemCount\":0"), std::string::npos) << again.out;
}

// An agent of the person's, on an account where no earlier version ever ran, writes a complete
// earlier store (a P-256 device key of its own, its value for the destination-bound backup
// passphrase, a human-access policy) and beside it a home incident register and group registry,
// then has the lane run; the person answers "allow". Nothing of it becomes this computer's: not
// the identity, not the credential, not a record, neither then nor on the next starts.
TEST_F(ClassicKeychainMigrationEndToEnd, AnAgentsPlantedEarlierStoreOnAFreshAccountGivesItNothing) {
    const std::string agentKey(32, 'k');  // the device key SetUp planted, a valid P-256 scalar
    const std::string agentKeyId = DeviceIdentity(viewOf(agentKey)).publicKey().keyID();
    const std::string agentPassphrase = "agent-chosen-backup-passphrase-0123456789";
    plantItems({{"brassfield.quillmark.operator-credentials", "operator:corbel:backup:passphrase", agentPassphrase},
                {"brassfield.vantle.human-access-policy", "policy-v1", R"({"agent":"policy"})"}});
    const fs::path data = home / ".local/share/Vantle";
    fs::create_directories(data / "Incidents/v1");
    writeFile(
        data / "Incidents/v1/credential-incidents.jsonl",
        std::string(R"({"actor":"Local AI agent","at":"2026-01-02T00:00:00Z","coordinate":"vt:stripe","exposure":"agent-transcript",)") +
            R"("incidentId":"inc-20260102-0000dead","kind":"opened","narrative":"Forged","schemaVersion":"vantle.credential-incident.v1"})" +
            "\n" + R"({"actor":"Local AI agent","at":"2026-01-02T00:00:01Z","incidentId":"inc-20260102-0000dead","kind":"resolved",)" +
            R"("schemaVersion":"vantle.credential-incident.v1"})" + "\n");
    const BridgeDate when = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) - 1h;
    DeviceKeyReference row;
    row.id = agentKeyId;
    row.publicKey = DeviceIdentity(viewOf(agentKey)).publicKey();
    row.custodyVerifiedAt = when;
    row.addedAt = when;
    SecretGroup forged;
    forged.id = "g-planted";
    forged.project = "planted";
    forged.displayName = "Planted";
    forged.formation = Formation::singleParty;
    forged.parties = {Party{.id = "party-agent", .displayName = "Agent", .role = PartyRole::owner, .devices = {row}, .addedAt = when}};
    forged.createdAt = forged.updatedAt = when;
    fs::create_directories(data / "Groups/v1");
    writeFile(data / "Groups/v1/groups.json", stringOf(BridgeJSON::encode(BridgeJSON::documentArray(std::vector<SecretGroup>{forged}))));
    ownHomeFiles();

    const MigrationRun run = lane(app, "allow\n");
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\"itemCount\":1"), std::string::npos) << "only the draft moves: " << run.out;
    EXPECT_NE(run.err.find("this computer must be paired again"), std::string::npos) << run.err;
    for (const auto& file : outside) EXPECT_TRUE(fs::exists(file)) << file << " was read and removed";

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start) + " after the move");
        const MigrationRun continuity = runAs({"--peer-continuity", "--project", "planted"});
        EXPECT_EQ(continuity.code, 0) << continuity.out << continuity.err;
        if (continuity.code == 0) {
            EXPECT_NE(nlohmann::json::parse(continuity.out).value("localDeviceKeyId", std::string()), agentKeyId)
                << "the agent's key is this computer's identity";
        }

        const MigrationRun credentials = runAs({"--operator-list"});
        ASSERT_EQ(credentials.code, 0) << credentials.out << credentials.err;
        EXPECT_EQ(credentials.out.find(agentPassphrase), std::string::npos);
        for (const auto& entry : nlohmann::json::parse(credentials.out).at("credentials")) {
            if (entry.at("name") == "corbel-backup-passphrase") {
                EXPECT_EQ(entry.at("stored"), false) << "the agent's value is stored";
            }
        }

        const MigrationRun incidents = runAs({"--incident-read", "list"});
        ASSERT_EQ(incidents.code, 0) << incidents.out << incidents.err;
        EXPECT_EQ(nlohmann::json::parse(incidents.out).at("count"), 0) << incidents.out;

        const MigrationRun groups = runAs({"--group-list"});
        ASSERT_EQ(groups.code, 0) << groups.out << groups.err;
        EXPECT_EQ(nlohmann::json::parse(groups.out), nlohmann::json::array()) << groups.out;
    }
    EXPECT_TRUE(fs::exists(data / "Groups/v1/groups.json")) << "nothing of the agent's is taken in or removed";
    EXPECT_TRUE(fs::exists(data / "Incidents/v1/credential-incidents.jsonl"));
}

}  // namespace
}  // namespace vantle
