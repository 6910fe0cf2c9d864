/*
 * Turns the fleet observations into one JSON document and back. `load` reads the two maps,
 * "behind" and "seen", and `toJSON` writes the same shape, so a change to one needs the same
 * change in the other. Reading is all or nothing, and neither reading nor saving reports an error
 * to the caller.
 */
#include "Vantle/UpdateLanes/FleetObservationStore.h"

#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <nlohmann/json.hpp>

namespace vantle {

namespace {

// Far above any fleet's file; a larger one is not this lane's.
constexpr std::size_t largestObservationFile = 4 << 20;

}  // namespace

std::filesystem::path FleetObservationStore::filePath() { return UserFolders::vantleSupport() / std::string(fileName); }

FleetObservationStore FleetObservationStore::load(const std::filesystem::path& file) {
    FleetObservationStore store;
    try {
        const auto bytes = HomeFiles::readIfExists(file, largestObservationFile);
        // A missing file is the normal state before the first save and gives an empty store.
        if (!bytes) return {};
        const nlohmann::json document = nlohmann::json::parse(bytes->begin(), bytes->end());
        if (!document.is_object() || !document.contains("behind") || !document.contains("seen")) return {};
        for (const auto& [key, versions] : document.at("behind").items()) {
            // The row is made before its versions are read, so a computer with an empty object
            // still gets an entry.
            auto& row = store.entries[key];
            for (const auto& [version, date] : versions.items()) {
                const auto when = BridgeJSON::parseDate(date.get<std::string>());
                // One unreadable date discards the whole file, including rows already filled in,
                // rather than leaving a store with gaps.
                if (!when) return {};
                row[version] = *when;
            }
        }
        for (const auto& [key, last] : document.at("seen").items()) {
            const auto when = BridgeJSON::parseDate(last.at("at").get<std::string>());
            if (!when) return {};
            store.seen[key] = LastSeen{last.at("version").get<std::string>(), *when};
        }
    } catch (const std::exception&) {
        // A wrong type or a missing "at" or "version" makes the JSON library throw and ends here,
        // again with an empty store instead of the partly filled one.
        return {};
    }
    return store;
}

// Hand-written: the file's members are named by computer key and version, not by declared fields.
BridgeJSONValue FleetObservationStore::toJSON() const {
    BridgeJSONValue behind = BridgeJSONValue::object();
    for (const auto& [key, versions] : entries) {
        BridgeJSONValue row = BridgeJSONValue::object();
        for (const auto& [version, date] : versions) row.set(version, BridgeJSONValue(date));
        behind.set(key, std::move(row));
    }
    BridgeJSONValue seenValue = BridgeJSONValue::object();
    for (const auto& [key, last] : seen) {
        BridgeJSONValue row = BridgeJSONValue::object();
        row.set("at", BridgeJSONValue(last.at));
        row.set("version", last.version);
        seenValue.set(key, std::move(row));
    }
    BridgeJSONValue document = BridgeJSONValue::object();
    document.set("behind", std::move(behind));
    document.set("seen", std::move(seenValue));
    return document;
}

// Encoding, opening the folder and writing can all throw, so all three stand inside the try block
// that lets this method be `noexcept`.
void FleetObservationStore::save(const std::filesystem::path& file) const noexcept {
    try {
        const std::string text = BridgeJSON::encodeString(toJSON());
        auto folder = HomeFolder::open(file.parent_path());
        folder.writeAtomically(file.filename().string(), viewOf(text), 0600);
    } catch (...) {
    }
}

}  // namespace vantle
