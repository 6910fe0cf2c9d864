#include "VantleAgentProtocol/LegacySupportMigration.h"

#include "VantlePlatform/PrivateFiles.h"
#include "VantlePlatform/UserFolders.h"

#include <system_error>
#include <vector>

namespace vantle::LegacySupportMigration {

namespace {

bool listEntries(const std::filesystem::path& folder, std::vector<std::string>& names) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error), end;
    if (error) return false;
    for (; it != end; it.increment(error)) {
        if (error) return false;
        names.push_back(it->path().filename().string());
    }
    return true;
}

}  // namespace

void run(const std::filesystem::path& applicationSupport) {
    try {
        const auto legacy = applicationSupport / "Quillmark";
        const auto current = applicationSupport / "Vantle";
        std::error_code error;
        // A real folder only: a symbolic link named like the legacy folder could point anywhere,
        // and following it would pull that content into the system's data folder.
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(legacy, error))) return;

        if (std::filesystem::symlink_status(current, error).type() == std::filesystem::file_type::not_found) {
            try {
                PrivateFiles::renameNoReplace(legacy, current);
            } catch (...) {
            }
            return;
        }

        std::vector<std::string> names;
        listEntries(legacy, names);
        for (const auto& name : names) {
            // Never replaces: an entry whose name exists in the current folder stays behind.
            try {
                PrivateFiles::renameNoReplace(legacy / name, current / name);
            } catch (...) {
            }
        }

        std::vector<std::string> left;
        if (!listEntries(legacy, left)) return;
        if (left.empty()) std::filesystem::remove(legacy, error);
    } catch (...) {
    }
}

void run() {
    try {
        auto home = UserFolders::homeIfKnown();
        if (!home) return;
        run(UserFolders::applicationSupport());
    } catch (...) {
    }
}

}  // namespace vantle::LegacySupportMigration
