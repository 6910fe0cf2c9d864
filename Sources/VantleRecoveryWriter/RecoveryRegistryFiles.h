#pragma once

// The registry files a restore writes, reached where each lies: below the user's protected state
// folder (only by descriptor from the state root), or below the app's support folder in the home
// (opened by descriptor without following links). The writer places and reads them through it,
// and the finalization journal's reconciliation removes the ones a rolled-back restore left.

#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryChannel/RecoveryFinalizationJournal.h"

#include <filesystem>
#include <optional>
#include <string>

namespace vantle {

class RecoveryRegistryFiles final : public RecoveryFinalizationFileAccess {
public:
    // `supportFolder`: the app's support folder in the home (nothing when the home is unknown, and
    // then no support file is reached). Without one: the current user's.
    explicit RecoveryRegistryFiles(std::optional<std::filesystem::path> supportFolder);
    static RecoveryRegistryFiles forCurrentUser();

    // Nothing when no entry lies at the name; throws for an entry that is not a private regular
    // file of at most the registry limit, or a folder on the way that cannot be opened safely.
    std::optional<SecretBytes> read(RecoveryFinalizationFileLocation location, const std::string& path) const override;
    void remove(RecoveryFinalizationFileLocation location, const std::string& path) const override;
    // Writes a new file (its folders made 0700 when missing, the file 0600) and reads it back;
    // throws when an entry already lies at the name or the bytes read back differ.
    void writeNew(RecoveryFinalizationFileLocation location, const std::string& path, const SecretBytes& bytes) const;

private:
    std::filesystem::path supportPath(const std::string& path) const;

    std::optional<std::filesystem::path> supportFolder_;
};

}  // namespace vantle
