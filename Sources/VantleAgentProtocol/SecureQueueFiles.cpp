#include "VantleAgentProtocol/SecureQueueFiles.h"

#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantlePlatform/DirectoryNames.h"
#include "VantlePlatform/PrivateFiles.h"

#include <system_error>

namespace vantle::SecureQueueFiles {

void secureDirectory(const std::filesystem::path& folder) {
    try {
        PrivateFiles::ensureDirectory(folder, PrivateFiles::ModePolicy::tighten);
    } catch (const PrivateFileError&) {
        // A symbolic link, a file, anything but a real folder of this user.
        throw AgentBridgeError::io("Agent bridge path is not a secure directory: " + folder.string());
    }
}

void writeSecure(ByteView bytes, const std::filesystem::path& file) {
    // The temporary file is created 0600, so the data is never readable by others, not even
    // between the write and the mode change.
    PrivateFiles::writeAtomically(file, bytes, PrivateFiles::fileMode);
}

bool isQueueDocumentName(std::string_view name) noexcept {
    return !name.empty() && name.front() != '.' && name.size() > 5 && name.ends_with(".json");
}

bool holdsRequest(const std::vector<std::filesystem::path>& folders) noexcept {
    for (const auto& folder : folders) {
        bool found = false;
        try {
            DirectoryNames::forEach(folder, [&](std::string_view name) { found = found || isQueueDocumentName(name); });
        } catch (...) {
            continue;  // unreadable or missing: empty
        }
        if (found) return true;
    }
    return false;
}

}  // namespace vantle::SecureQueueFiles
