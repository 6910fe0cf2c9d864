/*
 * Remembers in one small JSON file which key names each project was last seen to hold, and answers
 * from it only while the file is fresh and well formed. Reads and stores share one path:
 * usableLocked parses the file from disk each time, presentKeys picks one project out of the
 * result, and store merges one project into it and writes the whole map back. No parsed copy stays
 * in memory; the mutex guards the sequence of file steps. Without a file path, reads give nothing
 * and writes do nothing.
 */
#include "Vantle/Production/ProductionPresenceCache.h"

#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include <exception>
#include <map>

namespace vantle {

namespace {

// 2001-01-01T00:00:00Z in Unix seconds.
constexpr std::int64_t referenceEpoch = 978307200;

}  // namespace

ProductionPresenceCache::ProductionPresenceCache(std::optional<std::filesystem::path> file, std::chrono::seconds maxAge) : maxAge_(maxAge) {
    // A path given by the caller is taken as it is, so the home folder is not looked up at all in
    // that case.
    if (file) {
        file_ = std::move(file);
        return;
    }
    try {
        file_ = defaultFile();
    } catch (const std::exception&) {
        // No home folder: nothing is cached, and every read answers nothing.
    }
}

std::filesystem::path ProductionPresenceCache::defaultFile() { return UserFolders::vantleSupport() / "production-presence-v1.json"; }

// The fraction of a second is kept. A date 978307260.5 s after the Unix epoch gives 60.5; a date
// before 2001 gives a negative number.
double ProductionPresenceCache::referenceSeconds(BridgeDate date) {
    const auto since = std::chrono::duration_cast<std::chrono::duration<double>>(date.time_since_epoch()).count();
    return since - static_cast<double>(referenceEpoch);
}

// The caller must already hold lock_. The mutex is not recursive, so store calls this method and
// not presentKeys, which would lock a second time.
std::optional<ProductionPresenceCache::PresentKeys> ProductionPresenceCache::usableLocked(BridgeDate now) const {
    if (!file_) return std::nullopt;
    try {
        const std::optional<Bytes> bytes = HomeFiles::readIfExists(*file_, maximumBytes);
        // The parser takes a NUL byte for the end of the text; no JSON text holds one.
        if (!bytes || std::find(bytes->begin(), bytes->end(), '\0') != bytes->end()) return std::nullopt;
        // With exceptions turned off, damaged text yields a discarded value, which is not an
        // object and so fails the next test.
        const nlohmann::json document = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
        if (!document.is_object()) return std::nullopt;
        const auto cachedAt = document.find("cachedAt");
        const auto version = document.find("version");
        const auto present = document.find("presentKeys");
        if (cachedAt == document.end() || !cachedAt->is_number()) return std::nullopt;
        // The version must be written as an integer: 1 passes, 1.0 and "1" do not.
        if (version == document.end() || !version->is_number_integer() || version->get<std::int64_t>() != 1) return std::nullopt;
        if (present == document.end() || !present->is_object()) return std::nullopt;
        // With a maxAge of 86400, an age of exactly 86400 seconds still passes and 86401 does not.
        if (referenceSeconds(now) - cachedAt->get<double>() > static_cast<double>(maxAge_.count())) return std::nullopt;
        PresentKeys keys;
        for (auto entry = present->begin(); entry != present->end(); ++entry) {
            if (!entry->is_array()) return std::nullopt;
            // The entry is created before any name is read, so a project stored as [] comes back
            // as an empty set and not as a missing project.
            std::set<std::string>& names = keys[entry.key()];
            for (const auto& name : *entry) {
                if (!name.is_string()) return std::nullopt;
                names.insert(name.get<std::string>());
            }
        }
        return keys;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::set<std::string>> ProductionPresenceCache::presentKeys(const std::string& project, BridgeDate now) {
    const std::lock_guard guard(lock_);
    std::optional<PresentKeys> keys = usableLocked(now);
    if (!keys) return std::nullopt;
    auto found = keys->find(project);
    if (found == keys->end()) return std::nullopt;
    return std::move(found->second);
}

void ProductionPresenceCache::store(const std::set<std::string>& keys, const std::string& project, BridgeDate now) noexcept {
    const std::lock_guard guard(lock_);
    if (!file_) return;
    try {
        // An unusable file counts as an empty map here, so stale entries of other projects are
        // dropped, not given a new cachedAt.
        PresentKeys map = usableLocked(now).value_or(PresentKeys{});
        map[project] = keys;
        nlohmann::json present = nlohmann::json::object();
        for (const auto& [name, set] : map) present[name] = std::vector<std::string>(set.begin(), set.end());
        const nlohmann::json document{{"cachedAt", referenceSeconds(now)}, {"presentKeys", present}, {"version", 1}};
        // dump throws when a name is not valid UTF-8. The outer catch takes that before the write,
        // so the file on disk stays as it was.
        const std::string text = document.dump();
        try {
            HomeFiles::ensureDirectory(file_->parent_path());
        } catch (const std::exception&) {
            // The write below is still tried, and fails on its own if the folder is not there.
        }
        HomeFiles::writeAtomically(*file_, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (const std::exception&) {
        // A cache that cannot be written is only a slower start.
    }
}

void ProductionPresenceCache::clear() noexcept {
    const std::lock_guard guard(lock_);
    if (!file_) return;
    try {
        const std::string name = file_->filename().string();
        HomeFiles::remove(*file_, [&name](std::string_view candidate) { return candidate == name; });
    } catch (const std::exception&) {
    }
}

}  // namespace vantle
