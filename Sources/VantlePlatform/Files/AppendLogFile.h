#pragma once

// A log file that a long-running process of the person appends to: created 0600 in a folder of
// the person's (made 0700 when missing, reached by descriptor from the home), opened without
// following a link, and refused unless it is this user's regular file with one link.

#include "VantlePlatform/Files/FileDescriptor.h"

#include <filesystem>
#include <string_view>

namespace vantle::AppendLogFile {

// The file opened for appending (close-on-exec). Throws PrivateFileError, UserFoldersError or
// SystemError.
FileDescriptor open(const std::filesystem::path& folder, std::string_view name);

}  // namespace vantle::AppendLogFile
