/*
 * Narrows a project's fields to those whose key contains the trimmed, folded query; a blank query,
 * or one found in the project name, keeps the whole list.
 */
#include "Vantle/Catalog/CatalogSearchFilter.h"

#include "VantlePlatform/Text/UnicodeProperties.h"
#include "VantlePlatform/Text/UnicodeSearch.h"

#include <string>

namespace vantle::CatalogSearchFilter {

std::vector<SecretCatalogField> fields(const std::vector<SecretCatalogField>& fields, std::string_view project, std::string_view query) {
    if (query.empty()) return fields;
    const std::string trimmed = Unicode::trimmingWhitespaceAndNewlines(query);
    if (trimmed.empty()) return fields;
    const std::string folded = Unicode::foldedForSearch(trimmed);
    // Text is folded the same way as the query, since a plain search could miss matches that
    // folding makes equal.
    const auto contains = [&folded](std::string_view text) { return Unicode::foldedForSearch(text).find(folded) != std::string::npos; };
    if (contains(project)) return fields;
    std::vector<SecretCatalogField> matching;
    for (const auto& field : fields) {
        if (contains(field.key)) matching.push_back(field);
    }
    return matching;
}

}  // namespace vantle::CatalogSearchFilter
