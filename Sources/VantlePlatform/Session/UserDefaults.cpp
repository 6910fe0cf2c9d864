/*
 * Typed reads and checked changes of one JSON object kept in a file. The readers go through
 * value(), which loads the file afresh on each call and turns a failure into nothing, and then
 * test the stored type before converting. The setters check their text first, then hand a small
 * change to modify(), which locks, loads, applies and writes back, and lets errors reach the
 * caller. No parsed document is kept between calls, so a read sees what another process last
 * wrote.
 */
#include "VantlePlatform/Session/UserDefaults.h"

#include "VantlePlatform/Files/FileLock.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace vantle {

namespace {

// Preferences are small; a file larger than this is not one we wrote.
constexpr std::size_t maximumDefaultsFileBytes = 1 << 20;

// There is no default label, so a compiler can warn when a new case lacks its sentence; the empty
// return serves a value outside the enumeration.
const char* sentence(UserDefaultsError::Case c) {
    switch (c) {
    case UserDefaultsError::Case::damaged: return "The user defaults file is damaged and was left unchanged";
    case UserDefaultsError::Case::invalidText: return "A user defaults key or value is not valid UTF-8 text";
    }
    return "";
}

// The stored object; nothing when the file is missing. Throws UserDefaultsError(damaged) for a
// file that is not one JSON object, and the file errors of PrivateFiles::read.
std::optional<nlohmann::json> load(const std::filesystem::path& file) {
    std::optional<Bytes> bytes;
    try {
        bytes = HomeFiles::readIfExists(file, maximumDefaultsFileBytes);
    } catch (const PrivateFileError& error) {
        // An oversized file counts as damaged, so a change refuses it instead of replacing it with
        // a shorter one.
        if (error.kind() == PrivateFileError::Case::tooLarge) throw UserDefaultsError(UserDefaultsError::Case::damaged);
        throw;
    }
    if (!bytes) return std::nullopt;
    // The parser takes a NUL byte for the end of the text; no JSON text holds one.
    if (std::find(bytes->begin(), bytes->end(), '\0') != bytes->end()) throw UserDefaultsError(UserDefaultsError::Case::damaged);
    // The last argument turns parse exceptions off: bad syntax, an empty file included, gives a
    // discarded value. Valid JSON of another shape, such as [1], is refused by the object test.
    auto document = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) throw UserDefaultsError(UserDefaultsError::Case::damaged);
    return document;
}

// The value under the key for a reader: nothing when the file is missing, unreadable or damaged.
std::optional<nlohmann::json> value(const std::filesystem::path& file, std::string_view key) {
    try {
        auto document = load(file);
        if (!document) return std::nullopt;
        auto found = document->find(std::string(key));
        if (found == document->end()) return std::nullopt;
        // A stored null is returned as a value too: contains() answers true for it while the typed
        // readers give nothing.
        return *found;
    } catch (...) {
        return std::nullopt;
    }
}

// Called before modify(), so bad text is refused before any folder, lock file or write. The JSON
// library's dump() would throw its own error on such text.
void requireText(std::string_view text) {
    if (!Unicode::isValidUTF8(text)) throw UserDefaultsError(UserDefaultsError::Case::invalidText);
}

// The defaults file's flock, held until the returned lock goes. Failures are reported as the
// system call's own: SystemError("open") or SystemError("flock").
FileLock defaultsLock(const std::filesystem::path& lockFile) {
    try {
        return FileLock::acquire(lockFile, FileLock::Kind::flock);
    } catch (const FileLockError& error) {
        const bool opening = error.kind() == FileLockError::Case::fileUnavailable;
        throw SystemError(error.errorNumber(), opening ? "open" : "flock", lockFile.string());
    }
}

// The folder comes first because the lock file lies in it. The load must happen under the lock,
// which is held until after the write; loading earlier could overwrite another process's change.
// If load or change throws, the write is never reached. The change must return a value, which is
// why the setters return true.
template <class Change>
auto modify(const std::filesystem::path& file, Change&& change) {
    auto folder = file.parent_path();
    HomeFiles::ensureDirectory(folder);
    const FileLock lock = defaultsLock(folder / (file.filename().string() + ".lock"));
    // A missing file starts as an empty object, but a damaged one throws here.
    auto document = load(file).value_or(nlohmann::json::object());
    auto result = change(document);
    HomeFiles::writeAtomically(file, bytesOf(document.dump() + "\n"));
    return result;
}

}  // namespace

UserDefaultsError::UserDefaultsError(Case c) : CaseError(c, sentence(c)) {}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

UserDefaults UserDefaults::standard() { return UserDefaults(UserFolders::configFolder() / "defaults.json"); }

std::shared_ptr<UserDefaults> UserDefaults::standardIfAvailable() noexcept {
    try {
        return std::make_shared<UserDefaults>(standard());
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    auto stored = value(file_, key);
    // The type is tested first because get() throws on a mismatch.
    if (!stored || !stored->is_string()) return std::nullopt;
    return stored->get<std::string>();
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    auto stored = value(file_, key);
    if (!stored || !stored->is_boolean()) return std::nullopt;
    return stored->get<bool>();
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
    auto stored = value(file_, key);
    if (!stored) return std::nullopt;
    // The parser stores non-negative numbers as unsigned, and is_number_integer() is true for
    // those as well, so this test must come first. 42 passes; 9223372036854775808, one above the
    // signed maximum, gives nothing instead of wrapping to a negative number. A stored 1.0 is a
    // float and gives nothing.
    if (stored->is_number_unsigned()) {
        auto number = stored->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (stored->is_number_integer()) return stored->get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::vector<std::string>> UserDefaults::stringList(std::string_view key) const {
    auto stored = value(file_, key);
    if (!stored || !stored->is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const auto& element : *stored) {
        // One element of another type rejects the whole list: ["a", 1] gives nothing, while []
        // gives an empty list.
        if (!element.is_string()) return std::nullopt;
        list.push_back(element.get<std::string>());
    }
    return list;
}

bool UserDefaults::contains(std::string_view key) const { return value(file_, key).has_value(); }

void UserDefaults::setString(std::string_view key, std::string_view text) {
    requireText(key);
    requireText(text);
    modify(file_, [&](nlohmann::json& document) {
        document[std::string(key)] = std::string(text);
        return true;
    });
}

void UserDefaults::setBoolean(std::string_view key, bool flag) {
    requireText(key);
    modify(file_, [&](nlohmann::json& document) {
        document[std::string(key)] = flag;
        return true;
    });
}

void UserDefaults::setInteger(std::string_view key, std::int64_t number) {
    requireText(key);
    modify(file_, [&](nlohmann::json& document) {
        document[std::string(key)] = number;
        return true;
    });
}

void UserDefaults::setStringList(std::string_view key, const std::vector<std::string>& list) {
    requireText(key);
    for (const auto& text : list) requireText(text);
    modify(file_, [&](nlohmann::json& document) {
        document[std::string(key)] = list;
        return true;
    });
}

bool UserDefaults::remove(std::string_view key) {
    requireText(key);
    std::error_code error;
    // Returning here keeps a removal from creating the folder, the lock file and an empty store
    // when there is no file.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file_, error))) return false;
    return modify(file_, [&](nlohmann::json& document) { return document.erase(std::string(key)) > 0; });
}

}  // namespace vantle
