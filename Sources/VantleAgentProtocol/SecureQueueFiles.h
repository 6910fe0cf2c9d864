#pragma once

// Private folders (0700) and private files (0600, written atomically) of the agent bridge's
// queues and of the stores that share its folder rules.

#include "VantlePlatform/Bytes.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace vantle::SecureQueueFiles {

// Creates the folder (and missing parents, each 0700) when absent; otherwise it must be a real
// directory of this user: a symbolic link (even to a directory), a file or anything else is
// refused with AgentBridgeError::io("Agent bridge path is not a secure directory: <path>"), as
// is a folder owned by another user. Then enforces mode 0700. Other failures: SystemError.
void secureDirectory(const std::filesystem::path& folder);

// Writes the bytes atomically (temporary file created 0600, fsync, rename over the target,
// fsync of the folder), replacing an existing file whole. Throws SystemError.
void writeSecure(ByteView bytes, const std::filesystem::path& file);

// A queued document's name: visible (no leading dot) and ending in ".json". Temporary and partial
// files ("….json.partial", ".….tmp") are not.
bool isQueueDocumentName(std::string_view name) noexcept;

// True when any of the folders, in order, holds a visible entry whose extension is exactly
// ".json". Unreadable or missing folders count as empty. Reads nothing, never throws.
bool holdsRequest(const std::vector<std::filesystem::path>& folders) noexcept;

}  // namespace vantle::SecureQueueFiles
