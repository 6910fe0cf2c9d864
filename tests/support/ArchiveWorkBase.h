#pragma once

// Where tests make the folders they encrypt and restore. The archive safeguards refuse the
// system's own trees (the temporary folder among them), so the build folder serves, unless the
// build itself lies in such a tree (a clone in /tmp): then the home of the user the test runs as.

#include "VantleRecoveryPersistence/EncryptionSafeguards.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantle::testing {

inline bool belowDeniedSystemTree(const std::filesystem::path& path) {
    const std::string text = path.lexically_normal().string();
    for (std::string_view tree : EncryptionSafeguards::deniedSystemTrees) {
        if (EncryptionSafeguards::normalized(text) == EncryptionSafeguards::normalized(tree) ||
            EncryptionSafeguards::isDescendant(text, tree))
            return true;
    }
    return false;
}

inline std::filesystem::path archiveWorkBase() {
    const std::filesystem::path build(VANTLE_BINARY_DIR);
    if (!belowDeniedSystemTree(build)) return build;
    const passwd* entry = ::getpwuid(::geteuid());
    if (entry == nullptr || entry->pw_dir == nullptr || belowDeniedSystemTree(entry->pw_dir))
        throw std::runtime_error("no folder outside the system's trees for archive tests");
    return entry->pw_dir;
}

}  // namespace vantle::testing
