#include "VantleAgentProtocol/LegacySupportMigration.h"

#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <string>
#include <vector>

namespace vantle::LegacySupportMigration {

namespace {

constexpr const char* legacyName = "Quillmark";
constexpr const char* currentName = "Vantle";

}  // namespace

void run(const std::filesystem::path& applicationSupport) {
    try {
        // Both folders are opened from the home without following a link, and every entry moves by
        // one renameat2 between their two descriptors: whatever is swapped into either path while
        // this runs (a link to somewhere else) cannot redirect a move, and no link is followed to
        // pull its content into the system's data folder.
        std::optional<HomeFolder> support = HomeFolder::openIfExists(applicationSupport);
        if (!support) return;
        std::optional<HomeFolder> legacy = support->childIfExists(legacyName);
        if (!legacy) return;
        const HomeFolder current = support->child(currentName, PrivateFiles::directoryMode);

        for (const std::string& name : legacy->names()) {
            // Never replaces: an entry whose name exists in the current folder stays behind.
            try {
                legacy->renameNoReplace(name, current, name);
            } catch (...) {
            }
        }

        if (!legacy->names().empty()) return;
        // Only an empty folder, and only the real folder by that name: a link in its place is not a
        // folder to remove, and a full one keeps what it holds.
        support->setOwnNames([](std::string_view name) { return name == legacyName; });
        support->removeEmptyFolder(legacyName);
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
