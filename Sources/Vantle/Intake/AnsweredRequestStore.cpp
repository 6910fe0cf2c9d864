/*
 * Stores a hash of each answered request with the second its window ends, and tells whether a
 * given request is still among them. Lookup and write share the helpers that derive the key and
 * decode the file. The object keeps nothing between calls, so each one reads the file afresh; the
 * writer holds the lock from its read to its replacement of the whole file, while the lookup takes
 * none.
 */
#include "Vantle/Intake/AnsweredRequestStore.h"

#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/Crypto/Sha256.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

namespace {

struct AnsweredEntry {
    std::string key;
    std::int64_t until = 0;  // seconds since the epoch
};

// For an access request with the ids "ab" and "c" the hashed text is access-request, 2, ab, 1, c
// on five lines; "a" and "bc" give 1, a, 2, bc and so another key. Entries already on disk stop
// matching if this text changes.
std::string answeredKey(AnsweredRequestStore::Kind kind, std::string_view requesterKeyId, std::string_view requestId) {
    std::string text = kind == AnsweredRequestStore::Kind::accessRequest ? "access-request" : "peer-secret-request";
    // Lengths first, so that no two different triples read as the same text.
    text += '\n' + std::to_string(requesterKeyId.size()) + '\n';
    text += requesterKeyId;
    text += '\n' + std::to_string(requestId.size()) + '\n';
    text += requestId;
    return Hex::encode(Sha256::hash(viewOf(text)));
}

// Fractions are cut: an end of 100.9 and a now of 100.2 both become 100, so that entry already
// counts as over.
std::int64_t answeredSeconds(BridgeDate date) { return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count(); }

// The entries of the file; nothing when there is none; throws when it cannot be read or decoded.
std::vector<AnsweredEntry> readAnswered(const ProtectedFolder& folder) {
    std::vector<AnsweredEntry> entries;
    const auto bytes = folder.readOwnPrivateIfExists(AnsweredRequestStore::fileName, AnsweredRequestStore::maximumFileBytes);
    if (!bytes) return entries;
    const nlohmann::json document = nlohmann::json::parse(bytes->begin(), bytes->end());
    // A missing member or a key that is not a string throws, so one bad entry rejects the whole
    // file.
    for (const nlohmann::json& item : document.at("answered")) {
        AnsweredEntry entry{item.at("key").get<std::string>(), item.at("until").get<std::int64_t>()};
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

bool AnsweredRequestStore::contains(Kind kind, std::string_view requesterKeyId, std::string_view requestId, BridgeDate now) const noexcept {
    try {
        const ProtectedFolder opened = ProtectedFolder::open(std::string(folder));
        const std::string key = answeredKey(kind, requesterKeyId, requestId);
        const std::int64_t nowSeconds = answeredSeconds(now);
        const auto entries = readAnswered(opened);
        return std::any_of(entries.begin(), entries.end(),
                           [&](const AnsweredEntry& entry) { return entry.key == key && entry.until > nowSeconds; });
    } catch (...) {
        return false;
    }
}

bool AnsweredRequestStore::remember(Kind kind, std::string_view requesterKeyId, std::string_view requestId, BridgeDate until,
                                    BridgeDate now) const noexcept {
    try {
        const std::int64_t nowSeconds = answeredSeconds(now);
        const std::int64_t untilSeconds = answeredSeconds(until);
        if (untilSeconds <= nowSeconds) return true;  // its window is over: nothing to remember
        const ProtectedFolder opened = ProtectedFolder::open(std::string(folder));
        // Taken before the read, because the write replaces the file with the list read here: an
        // entry added by another writer in between would be lost.
        const FileDescriptor lock = opened.lockFile(lockName);
        std::vector<AnsweredEntry> entries;
        try {
            entries = readAnswered(opened);
        } catch (const ProtectedFolderError&) {
            // Kept apart from decoding errors: going on with an empty list would overwrite entries
            // that may still be good.
            throw;
        } catch (const std::exception&) {
            // A file that does not decode is replaced: what it held cannot be used anyway.
        }
        const std::string key = answeredKey(kind, requesterKeyId, requestId);
        std::erase_if(entries, [&](const AnsweredEntry& entry) { return entry.until <= nowSeconds || entry.key == key; });
        entries.push_back({key, untilSeconds});
        if (entries.size() > maximumEntries) {
            // Latest end first, so that the cut takes the entries that end soonest: of 4097, the
            // last one goes.
            std::sort(entries.begin(), entries.end(), [](const AnsweredEntry& a, const AnsweredEntry& b) { return a.until > b.until; });
            entries.resize(maximumEntries);
        }
        nlohmann::json list = nlohmann::json::array();
        for (const AnsweredEntry& entry : entries) list.push_back({{"key", entry.key}, {"until", entry.until}});
        const std::string text = nlohmann::json{{"answered", std::move(list)}}.dump();
        opened.writeAtomically(fileName, viewOf(text));
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace vantle
