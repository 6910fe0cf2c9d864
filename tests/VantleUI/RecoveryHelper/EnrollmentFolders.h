#pragma once

// Two empty folders on two independent drives, in a folder of the test's own, and the services of
// a helper model that enrolls into them with its pending store in memory: an enrollment run of
// the helper's window without root or disks (the folders' failure domains come from a table).

#include "VantleRecoveryCore/Pending/PersonalRecoveryPendingEnrollmentStore.h"
#include "VantleRecoveryCore/PersonalRecoveryFixture.h"
#include "VantleRecoveryHelper/RecoveryHelperModel.h"
#include "support/MemoryPendingKeychain.h"
#include "support/TemporaryFolder.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>

namespace vantle::testing {

struct EnrollmentFolders {
    explicit EnrollmentFolders(const char* name) : tree{name}, a(tree.path() / "first-drive"), b(tree.path() / "second-drive") {
        for (const std::filesystem::path& folder : {a, b}) std::filesystem::create_directory(folder);
        auto resolver =
            std::make_shared<PersonalRecoveryFixture::TableResolver>(std::map<std::filesystem::path, RecoveryResolvedReplicaRoot>{
                {a, {a, RecoveryReplicaDomainKind::volume, PersonalRecoveryFixture::diskA, "posix|1|1"}},
                {b, {b, RecoveryReplicaDomainKind::volume, PersonalRecoveryFixture::diskB, "posix|2|1"}}});
        services.makePendingStore = [this] {
            return std::make_unique<PersonalRecoveryPendingEnrollmentStore>(tree.path() / "pending", keychain,
                                                                            [] { return SecretBytes(ByteView(Bytes(32, 0x42))); });
        };
        services.coordinator = std::make_shared<const RecoveryReplicaCoordinator>(resolver);
        services.localVaultPath = [this] { return std::optional<std::filesystem::path>(tree.path() / "local" / "PersonalRecovery"); };
    }
    EnrollmentFolders(const EnrollmentFolders&) = delete;
    EnrollmentFolders& operator=(const EnrollmentFolders&) = delete;

    TemporaryFolder tree;
    std::filesystem::path a, b;
    std::shared_ptr<MemoryPendingKeychain> keychain = std::make_shared<MemoryPendingKeychain>();
    RecoveryHelperModelServices services;
};

}  // namespace vantle::testing
