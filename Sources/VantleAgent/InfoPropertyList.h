#pragma once

// Reading one text value from a bundle's Info.plist in the XML property-list form, through the
// platform's property-list reader. Anything that is not a well-formed XML property list whose
// top level is a dictionary gives nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::InfoPropertyList {

// The text stored under `key` in the top-level dictionary; nothing for a missing key, a value
// that is not a <string>, or a document that does not parse.
std::optional<std::string> topLevelString(std::string_view document, std::string_view key);
// The same over a file of at most 1 MiB, read without following a symbolic link.
std::optional<std::string> topLevelStringOfFile(const std::filesystem::path& file, std::string_view key);

}  // namespace vantle::InfoPropertyList
