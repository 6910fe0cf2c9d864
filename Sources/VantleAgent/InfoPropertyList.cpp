/*
 * Forwards both lookups unchanged to the platform's PropertyList reader, so the parsing rules and
 * the file-size limit are kept there, not here.
 */
#include "VantleAgent/InfoPropertyList.h"

#include "VantlePlatform/Files/PropertyList.h"

namespace vantle::InfoPropertyList {

std::optional<std::string> topLevelString(std::string_view document, std::string_view key) {
    return PropertyList::topLevelString(document, key);
}

std::optional<std::string> topLevelStringOfFile(const std::filesystem::path& file, std::string_view key) {
    return PropertyList::topLevelStringOfFile(file, key);
}

}  // namespace vantle::InfoPropertyList
