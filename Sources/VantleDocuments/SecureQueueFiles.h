#pragma once

// Private folders (0700) and private files (0600, written atomically) of the agent bridge's
// queues and of the stores that share its folder rules.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Files/HomeFolder.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace vantle::SecureQueueFiles {

// Opens the folder as HomeFolder::open does, making it (and missing parents, each 0700) when
// absent: every component a real directory of this user reached without following a link. A
// symbolic link on the way (even to a directory), a file or anything else is refused with
// DocumentRuleError::io("Agent bridge path is not a secure directory: <path>"), as is a folder
// owned by another user. Then enforces mode 0700 on the folder. Other failures: SystemError.
HomeFolder openSecureDirectory(const std::filesystem::path& folder);
// As openSecureDirectory, keeping nothing open.
void secureDirectory(const std::filesystem::path& folder);

// Writes the bytes atomically (temporary file created 0600, fsync, rename over the target,
// fsync of the folder), replacing an existing file whole; the folder is reached as
// HomeFolder::open reaches it. Throws SystemError or PrivateFileError.
void writeSecure(ByteView bytes, const std::filesystem::path& file);

// A queued document's name: visible (no leading dot) and ending in ".json". Temporary and partial
// files ("….json.partial", ".….tmp") are not.
bool isQueueDocumentName(std::string_view name) noexcept;

// True when any of the folders, in order, holds a visible entry whose extension is exactly
// ".json". Unreadable or missing folders count as empty. Reads nothing, never throws.
bool holdsRequest(const std::vector<std::filesystem::path>& folders) noexcept;

}  // namespace vantle::SecureQueueFiles
