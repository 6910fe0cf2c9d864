#pragma once

// A log file that a long-running process of the person appends to: created 0600 in a folder of
// the person's (made 0700 when missing, reached by descriptor from the home), opened without
// following a link, and refused unless it is this user's regular file with one link.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Files/FileDescriptor.h"

#include <cstddef>
#include <cstdint>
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
// without its line feed by a crash is ended first, so it never swallows the first new line. A
// write that fails part way (a full disk, a file-size limit) cuts the file back to its size
// before, so the lines go in whole or not at all.
// Throws SystemError (EPERM for a file that is not this user's own).
void appendLines(const HomeFolder& folder, std::string_view name, ByteView lines);

// A journal's small fixed-width record kept in a file it already holds open (its lock file): read
// and rewritten at offset 0 in place. Rewriting bytes the file already has takes no new space, so
// a journal can still count what it failed to append on a full file system.
// The bytes at the start, up to `count`: how many were read, -1 with errno set on failure.
ssize_t readRecord(const FileDescriptor& file, std::uint8_t* into, std::size_t count) noexcept;
// Writes the bytes at offset 0 (short and interrupted writes retried) and fsyncs; false with
// errno set when either fails. A write that fails part way puts back the bytes it overwrote and
// cuts off what it added, so the record read afterwards is the earlier one, whole.
bool writeRecord(const FileDescriptor& file, ByteView bytes) noexcept;

}  // namespace vantle::AppendLogFile
