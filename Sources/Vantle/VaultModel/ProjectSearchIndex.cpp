/*
 * Folds a project's name and texts once on adding, then answers each query by plain substring
 * search.
 */
#include "Vantle/VaultModel/ProjectSearchIndex.h"

#include "VantlePlatform/Text/UnicodeSearch.h"

namespace vantle {

void ProjectSearchIndex::add(const std::string& project, const std::vector<std::string_view>& texts) {
    Entry entry;
    entry.name = Unicode::foldedForSearch(project);
    entry.texts.reserve(texts.size());
    for (std::string_view text : texts) entry.texts.push_back(Unicode::foldedForSearch(text));
    // Adding the same project again replaces its entry instead of extending it.
    entries_.insert_or_assign(project, std::move(entry));
}

bool ProjectSearchIndex::matches(const std::string& project, std::string_view foldedQuery) const {
    const auto found = entries_.find(project);
    if (found == entries_.end()) return Unicode::foldedForSearch(project).find(foldedQuery) != std::string::npos;
    const Entry& entry = found->second;
    if (entry.name.find(foldedQuery) != std::string::npos) return true;
    // Texts are searched one by one, so a query cannot match across two: "bc" misses "ab" followed
    // by "cd".
    for (const std::string& text : entry.texts) {
        if (text.find(foldedQuery) != std::string::npos) return true;
    }
    return false;
}

}  // namespace vantle
