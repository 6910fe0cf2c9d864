#include "VantleDocuments/SecureQueueFiles.h"

#include "VantleDocuments/DocumentRuleError.h"
#include "VantlePlatform/Files/PrivateFiles.h"

namespace vantle::SecureQueueFiles {

HomeFolder openSecureDirectory(const std::filesystem::path& folder) {
    try {
        HomeFolder opened = HomeFolder::open(folder, PrivateFiles::directoryMode);
        opened.requirePrivateMode(PrivateFiles::ModePolicy::tighten);
        return opened;
    } catch (const PrivateFileError&) {
        // A symbolic link, a file, anything but a real folder of this user.
        throw DocumentRuleError::io("Agent bridge path is not a secure directory: " + folder.string());
    }
}

void secureDirectory(const std::filesystem::path& folder) { openSecureDirectory(folder); }

void writeSecure(ByteView bytes, const std::filesystem::path& file) {
    // The temporary file is created 0600, so the data is never readable by others, not even
    // between the write and the mode change.
    HomeFiles::writeAtomically(file, bytes, PrivateFiles::fileMode);
}

bool isQueueDocumentName(std::string_view name) noexcept {
    return !name.empty() && name.front() != '.' && name.size() > 5 && name.ends_with(".json");
}

bool holdsRequest(const std::vector<std::filesystem::path>& folders) noexcept {
    for (const auto& folder : folders) {
        try {
            auto opened = HomeFolder::openIfExists(folder);
            if (!opened) continue;
            for (const std::string& name : opened->names())
                if (isQueueDocumentName(name)) return true;
        } catch (...) {
            continue;  // unreadable, missing or reached through a link: empty
        }
    }
    return false;
}

}  // namespace vantle::SecureQueueFiles
