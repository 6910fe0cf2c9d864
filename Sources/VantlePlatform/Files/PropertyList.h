#pragma once

// The one reader of bundle property lists: one text value from the top-level dictionary of an
// XML property list. Anything that is not a well-formed XML property list whose top level is a
// dictionary gives nothing; the binary form is not read.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::PropertyList {

// The text stored under `key` in the top-level dictionary; nothing for a missing key, a value
// that is not a <string>, or a document that does not parse.
std::optional<std::string> topLevelString(std::string_view document, std::string_view key);
// The same over a file of at most 1 MiB, read without following a symbolic link; nothing for a
// file that is missing, unreadable, not a regular file or larger.
std::optional<std::string> topLevelStringOfFile(const std::filesystem::path& file, std::string_view key);

}  // namespace vantle::PropertyList
