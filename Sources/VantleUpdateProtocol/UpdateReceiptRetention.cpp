/*
 * Trims a folder of receipts, using the caller's classifier to date each file and mark failures.
 * Candidates are first read and classified into a list; removal starts only once that list is
 * complete and sorted. An exception that ends the listing therefore leaves the folder untouched,
 * while a file that cannot be read or classified just drops out of the list.
 */
#include "VantleUpdateProtocol/UpdateReceiptRetention.h"

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::UpdateReceiptRetention {

namespace {

struct RetainedEntry {
    std::string name;
    Classification classification;
};

// A newer entry sorts first: the later record, and of two recorded at the same moment the greater
// name.
bool isNewer(const RetainedEntry& a, const RetainedEntry& b) {
    if (a.classification.recordedAt != b.classification.recordedAt) return a.classification.recordedAt > b.classification.recordedAt;
    return a.name > b.name;
}

std::optional<Classification> classifyEntry(const HomeFolder& folder, const std::string& name, const Classifier& classify) {
    Bytes bytes;
    try {
        bytes = folder.read(name, maximumReceiptBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    ReferenceDate modified = ReferenceDate::distantPast();
    if (const std::optional<FileStatus> status = folder.entry(name)) modified = ReferenceDate::of(status->modified);
    try {
        return classify(bytes, modified);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

void prune(const HomeFolder& folder, std::size_t limit, const Classifier& classify) noexcept {
    std::vector<RetainedEntry> entries;
    try {
        for (std::string& name : folder.names()) {
            if (!std::string_view(name).ends_with(".json") || !folder.isOwnName(name)) continue;
            if (std::optional<Classification> classification = classifyEntry(folder, name, classify))
                entries.push_back({std::move(name), *classification});
        }
    } catch (const std::exception&) {
        return;
    }
    // This also keeps begin() + limit below inside the vector.
    if (entries.size() <= limit) return;
    std::stable_sort(entries.begin(), entries.end(), isNewer);
    // The list is newest first, so the first match is the newest failure; with no failure this is
    // end(), which the loop never reaches. With limit 3 and failures at places 4 and 6 of 6,
    // places 5 and 6 are removed and four files stay.
    const auto newestFailure =
        std::find_if(entries.begin(), entries.end(), [](const RetainedEntry& entry) { return entry.classification.isFailure; });
    for (auto entry = entries.begin() + static_cast<std::ptrdiff_t>(limit); entry != entries.end(); ++entry) {
        if (entry == newestFailure) continue;
        try {
            folder.remove(entry->name);
        } catch (const std::exception&) {
        }
    }
}

}  // namespace vantle::UpdateReceiptRetention
