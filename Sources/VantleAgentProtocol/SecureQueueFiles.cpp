#include "VantleAgentProtocol/SecureQueueFiles.h"

#include "VantleAgentProtocol/AgentBridgeError.h"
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

bool holdsRequest(const std::vector<std::filesystem::path>& folders) noexcept {
    for (const auto& folder : folders) {
        try {
            std::error_code error;
            std::filesystem::directory_iterator entries(folder, error);
            if (error) continue;
            for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
                if (error) break;
                const std::string name = it->path().filename().string();
                if (name.empty() || name.front() == '.') continue;
                if (it->path().extension() == ".json") return true;
            }
        } catch (...) {
            continue;
        }
    }
    return false;
}

}  // namespace vantle::SecureQueueFiles
