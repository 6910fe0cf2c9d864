#pragma once

// The user-defaults store: the person's preferences, one JSON object of keys and values in
// ~/.config/Vantle/defaults.json (0600, in a 0700 folder), shared by every process of the user.
// Reads take no lock: a change replaces the file whole (temporary file, fsync, rename), so a
// reader sees the old or the new file. Changes are read-modify-write under an exclusive flock
// on the sibling lock file "defaults.json.lock", so two processes never lose each other's changes.
//
// A value is a string, a boolean, an integer or a list of strings. Reading a key as another type
// than the one stored gives nothing, as does a missing or unreadable file.

#include "VantlePlatform/Base/Error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class UserDefaultsErrorCase {
    damaged,      // the file holds something other than one JSON object: a change would lose it
    invalidText,  // a key or text value that is not well-formed UTF-8
};

class UserDefaultsError : public CaseError<UserDefaultsErrorCase> {
public:
    // damaged: "The user defaults file is damaged and was left unchanged"
    // invalidText: "A user defaults key or value is not valid UTF-8 text"
    explicit UserDefaultsError(Case c);
};

class UserDefaults {
public:
    // A store kept in `file`, with its lock file beside it.
    explicit UserDefaults(std::filesystem::path file);
    // The user's standard store, UserFolders::configFolder() / "defaults.json". Throws
    // UserFoldersError when the user has no home folder.
    static UserDefaults standard();
    // The standard store, shared, or nothing when the user has no home folder: a run then keeps
    // its settings in memory.
    static std::shared_ptr<UserDefaults> standardIfAvailable() noexcept;

    const std::filesystem::path& file() const noexcept { return file_; }

    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    // Integers within the signed 64-bit range.
    std::optional<std::int64_t> integer(std::string_view key) const;
    // A list whose every element is a string.
    std::optional<std::vector<std::string>> stringList(std::string_view key) const;
    // True when the key holds any value, of whatever type.
    bool contains(std::string_view key) const;

    // Each change creates the folder (0700) and the file (0600) when absent. Throws
    // UserDefaultsError, PrivateFileError or SystemError; nothing is changed then.
    void setString(std::string_view key, std::string_view value);
    void setBoolean(std::string_view key, bool value);
    void setInteger(std::string_view key, std::int64_t value);
    void setStringList(std::string_view key, const std::vector<std::string>& value);
    // Removes the key; answers whether it was there.
    bool remove(std::string_view key);

private:
    std::filesystem::path file_;
};

}  // namespace vantle
