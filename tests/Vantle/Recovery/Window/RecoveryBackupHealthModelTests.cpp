// The backup folders' health as the Recovery window's model reads it, over real folders laid out
// as vault stores and the record an enrollment keeps: a deleted folder shows as missing within one
// check (and its sibling stays whole), a changed file as damaged, an older descriptor as behind, a
// folder whose file system is not there as "not checked since", and an unreadable record as a
// failure rather than as healthy copies.

#include "Vantle/Recovery/Window/RecoveryBackupHealthModel.h"
#include "VantlePlatform/Process/MainExecutor.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

namespace vantle {
namespace {

constexpr std::int64_t enrolledAt = 1767225600;  // 2026-01-01T00:00:00Z
constexpr std::int64_t checkedAt = enrolledAt + 86400 * 40;
const std::string vaultId = "vault_" + std::string(32, 'a');
const std::string thisDisk = "volume|0f0e0d0c-0b0a-0908-0706-050403020100";

void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string descriptor(std::int64_t generation) {
    return R"({"vaultId":")" + vaultId + R"(","currentHead":{"generation":)" + std::to_string(generation) +
           R"(,"manifestDigest":"sha256:)" + std::string(64, '1') + R"("}})";
}

// A folder holding one store of two generations, as the replica writer leaves it.
void layOutVault(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "manifests");
    std::filesystem::create_directories(root / "snapshots");
    write(root / "vault.json", descriptor(2));
    write(root / "manifests" / "1--aa.json", "{\"generation\":1}");
    write(root / "manifests" / "2--bb.json", "{\"generation\":2}");
    write(root / "snapshots" / "1--cc.vtvault", "VTVAULT1 first sealed snapshot");
    write(root / "snapshots" / "2--dd.vtvault", "VTVAULT1 second sealed snapshot");
}

struct Fixture {
    testing::TemporaryFolder disk{"vt-f09-backups"};
    std::filesystem::path first = disk.path() / "Backup A";
    std::filesystem::path second = disk.path() / "Backup B";
    std::optional<RecoveryBackupFolders> stored;
    bool loadFails = false;
    std::string domainOfAncestors = thisDisk;

    Fixture() {
        layOutVault(first);
        layOutVault(second);
        RecoveryReplicaAdmission admission;
        for (const auto& [role, path] :
             {std::pair{RecoveryReplicaRole::replicaA, first}, std::pair{RecoveryReplicaRole::replicaB, second}}) {
            admission.replicas.push_back(
                {role, RecoveryResolvedReplicaRoot{.canonicalRootURL = path,
                                                   .domainKind = RecoveryReplicaDomainKind::volume,
                                                   .rawDomain = thisDisk,
                                                   .stableRootIdentifier = "posix|1|" + path.filename().string()}});
        }
        stored = RecoveryBackupFolders::measure(admission, vaultId, RecoveryVaultHead{2, "sha256:" + std::string(64, '1')}, enrolledAt);
    }

    RecoveryBackupHealthModel::Ports ports() {
        return {.load = [this]() -> std::optional<RecoveryBackupFolders> {
                    if (loadFails) throw std::runtime_error("record does not decode");
                    return stored;
                },
                .save = [this](const RecoveryBackupFolders& record) { stored = record; },
                .domainOf = [this](const std::filesystem::path&) -> std::optional<std::string> { return domainOfAncestors; },
                .now = [] { return checkedAt; }};
    }

    // The model after one check, its worker's result applied on this thread's run loop.
    std::shared_ptr<RecoveryBackupHealthModel> checked() {
        auto executor = std::make_shared<RunLoopExecutor>();
        auto model = RecoveryBackupHealthModel::make(ports(), executor);
        model->check([executor] { executor->stop(); });
        executor->run();
        return model;
    }
};

TEST(RecoveryBackupHealthModel, RecordsEveryVaultFileOfBothFoldersAndReadsBothWhole) {
    Fixture fixture;
    ASSERT_EQ(fixture.stored->folders.size(), 2u);
    EXPECT_EQ(fixture.stored->folders[0].role, "replica-a");
    EXPECT_EQ(fixture.stored->folders[0].files.size(), 5u);  // vault.json, two manifests, two snapshots
    const Bytes canonical = DocumentFields::canonicalData(*fixture.stored);
    EXPECT_EQ(RecoveryBackupFolders::decode(nlohmann::json::parse(canonical.begin(), canonical.end())), *fixture.stored);

    const auto model = fixture.checked();
    ASSERT_EQ(model->rows().size(), 2u);
    for (const RecoveryBackupHealthRow& row : model->rows()) {
        EXPECT_EQ(row.state, RecoveryBackupCopyState::current) << row.path;
        EXPECT_FALSE(row.needsAttention());
        EXPECT_EQ(row.lastCheckedAt, checkedAt);
    }
    EXPECT_EQ(model->rows()[0].folderName, "Backup A");
    EXPECT_EQ(fixture.stored->folders[1].lastCheckedAt, checkedAt);  // the check's date is kept
}

TEST(RecoveryBackupHealthModel, DeletedFolderShowsMissingWithinOneCheckAndNamesTheFolder) {
    Fixture fixture;
    std::filesystem::remove_all(fixture.first);
    const auto model = fixture.checked();
    ASSERT_EQ(model->rows().size(), 2u);
    const RecoveryBackupHealthRow& gone = model->rows()[0];
    EXPECT_EQ(gone.state, RecoveryBackupCopyState::missing);
    EXPECT_TRUE(gone.needsAttention());
    EXPECT_NE(gone.sentence.find("\xE2\x80\x9C"
                                 "Backup A\xE2\x80\x9D is missing"),
              std::string::npos)
        << gone.sentence;
    EXPECT_NE(gone.sentence.find("set up personal recovery again"), std::string::npos) << gone.sentence;
    EXPECT_EQ(model->rows()[1].state, RecoveryBackupCopyState::current);
}

TEST(RecoveryBackupHealthModel, EachChangeToACopyGivesItsState) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> change;
        RecoveryBackupCopyState expected;
    };
    const std::vector<Case> cases = {
        {"a snapshot rewritten", [](const std::filesystem::path& root) { write(root / "snapshots" / "2--dd.vtvault", "VTVAULT1 other"); },
         RecoveryBackupCopyState::damaged},
        {"a manifest removed", [](const std::filesystem::path& root) { std::filesystem::remove(root / "manifests" / "1--aa.json"); },
         RecoveryBackupCopyState::damaged},
        {"a snapshot replaced by a link to an equal file",
         [](const std::filesystem::path& root) {
             std::filesystem::rename(root / "snapshots" / "2--dd.vtvault", root / "elsewhere");
             std::filesystem::create_symlink(root / "elsewhere", root / "snapshots" / "2--dd.vtvault");
         },
         RecoveryBackupCopyState::damaged},
        {"the descriptor of another vault", [](const std::filesystem::path& root) { write(root / "vault.json", "{\"vaultId\":\"x\"}"); },
         RecoveryBackupCopyState::damaged},
        {"the descriptor rolled back to generation 1", [](const std::filesystem::path& root) { write(root / "vault.json", descriptor(1)); },
         RecoveryBackupCopyState::behind},
        {"the descriptor removed", [](const std::filesystem::path& root) { std::filesystem::remove(root / "vault.json"); },
         RecoveryBackupCopyState::missing},
        {"the folder replaced by a link to its twin",
         [](const std::filesystem::path& root) {
             std::filesystem::remove_all(root);
             std::filesystem::create_directory_symlink(root.parent_path() / "Backup B", root);
         },
         RecoveryBackupCopyState::missing},
    };
    for (const Case& c : cases) {
        Fixture fixture;
        c.change(fixture.first);
        const auto model = fixture.checked();
        ASSERT_EQ(model->rows().size(), 2u) << c.what;
        EXPECT_EQ(model->rows()[0].state, c.expected) << c.what << ": " << model->rows()[0].sentence;
        EXPECT_EQ(model->rows()[1].state, RecoveryBackupCopyState::current) << c.what;
    }
}

TEST(RecoveryBackupHealthModel, FolderOnAFileSystemThatIsNotMountedIsNotCheckedSinceItsLastCheck) {
    Fixture fixture;
    std::filesystem::remove_all(fixture.first);
    fixture.domainOfAncestors = "volume|ffffffff-0000-0000-0000-000000000000";  // what is mounted above it now
    const auto model = fixture.checked();
    const RecoveryBackupHealthRow& away = model->rows()[0];
    EXPECT_EQ(away.state, RecoveryBackupCopyState::notMounted);
    EXPECT_FALSE(away.needsAttention());
    EXPECT_EQ(away.lastCheckedAt, enrolledAt);
    EXPECT_EQ(away.sentence,
              "\xE2\x80\x9C"
              "Backup A\xE2\x80\x9D is not connected: not checked since " +
                  RecoveryBackupHealthModel::dateText(enrolledAt) + ".");
    EXPECT_EQ(fixture.stored->folders[0].lastCheckedAt, enrolledAt);  // not moved by a check that did not happen
    EXPECT_EQ(fixture.stored->folders[1].lastCheckedAt, checkedAt);
}

TEST(RecoveryBackupHealthModel, NoRecordGivesNoRowsAndAnUnreadableOneAFailure) {
    Fixture fixture;
    fixture.stored.reset();
    auto model = fixture.checked();
    EXPECT_TRUE(model->hasChecked());
    EXPECT_TRUE(model->rows().empty());
    EXPECT_FALSE(model->failure());

    fixture.loadFails = true;
    model = fixture.checked();
    EXPECT_TRUE(model->rows().empty());
    EXPECT_EQ(model->failure(), std::string(RecoveryBackupHealthModel::unreadableSentence));
}

}  // namespace
}  // namespace vantle
