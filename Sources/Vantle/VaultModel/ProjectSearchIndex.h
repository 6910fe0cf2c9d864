#pragma once

// The searchable texts of the project list, folded once when the list changes, so that a
// keystroke folds only the query. A project matches when the folded query occurs in its name,
// in a key of its production catalog fields or in a field of its development key record.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantle {

class ProjectSearchIndex {
public:
    // Replaces the index: the project's name, then its catalog keys, then its registry fields.
    void clear() { entries_.clear(); }
    void add(const std::string& project, const std::vector<std::string_view>& texts);

    // `foldedQuery` is already folded and not empty. A project not in the index matches by its
    // name only, folded on the spot.
    bool matches(const std::string& project, std::string_view foldedQuery) const;

private:
    struct Entry {
        std::string name;                // folded
        std::vector<std::string> texts;  // folded keys and fields, in list order
    };
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace vantle
