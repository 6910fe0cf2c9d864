#pragma once

// A log file that a long-running process of the person appends to: created 0600 in a folder of
// the person's (made 0700 when missing, reached by descriptor from the home), opened without
// following a link, and refused unless it is this user's regular file with one link.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Files/FileDescriptor.h"

#include <filesystem>
#include <string_view>

namespace vantle {
class HomeFolder;
}

namespace vantle::AppendLogFile {

// The file opened for appending (close-on-exec). Throws PrivateFileError, UserFoldersError or
// SystemError.
FileDescriptor open(const std::filesystem::path& folder, std::string_view name);

// For a journal of whole lines that several processes append to (the caller holds the journal's
// lock): the file inside the opened folder, created 0600 without following a link and refused
// unless it is this user's regular file with one link, gets the lines in one O_APPEND write
// (retried only for what a short write left), is fsynced and set to 0600. A last line left
// without its line feed by a crash is ended first, so it never swallows the first new line.
// Throws SystemError (EPERM for a file that is not this user's own).
void appendLines(const HomeFolder& folder, std::string_view name, ByteView lines);

}  // namespace vantle::AppendLogFile
