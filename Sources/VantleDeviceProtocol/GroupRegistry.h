#pragma once

// The one durable store of this Mac's secret groups: groups.json in a private folder, read and
// rewritten whole under the store lock (.groups.lock, "group registry"), which serialises the
// threads of a process and the processes that share the folder (the app, its lanes, the tunnel
// daemon). Every operation reads the file afresh; the object holds no state.
//
// A read sees a complete file written by some earlier write, never part of one (the file is only
// replaced by rename). A write keeps the order of the other groups and writes nothing invalid:
// every stored group is validated before the file is replaced. A file that does not decode is
// reported to the caller and never overwritten.

#include "VantleDeviceProtocol/SecretGroup.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class GroupRegistry {
public:
    // No file is touched here.
    explicit GroupRegistry(std::filesystem::path directory);
    // The registry in its default folder, defaultDirectory().
    GroupRegistry();

    // <the app's data folder>/Groups/v1 (~/.local/share/Vantle/Groups/v1). Throws
    // UserFoldersError when the user has no home folder.
    static std::filesystem::path defaultDirectory();

    const std::filesystem::path& directory() const noexcept { return directory_; }
    std::filesystem::path file() const { return directory_ / "groups.json"; }

    // All groups in registry order (first insertion; a replacement keeps its place). No file: an
    // empty list, without taking the lock or creating anything. Throws AgentBridgeError::io for
    // the lock, AgentBridgeDecodingError for a file that does not decode, SystemError or
    // PrivateFileError for one that cannot be read. Stored groups are not validated here.
    std::vector<SecretGroup> groups() const;
    // The first group whose id is canonically equivalent to `id`.
    std::optional<SecretGroup> group(std::string_view id) const;
    // Validates the group (nothing is touched when it fails), secures the folder, then under the
    // lock replaces the stored group of the same id in place or appends it, and persists.
    void upsert(const SecretGroup& group);
    // Secures the folder, then under the lock keeps every group of another id and persists (the
    // file is rewritten even when nothing was removed).
    void remove(std::string_view id);
    // Secures the folder, then under one hold of the lock reads the stored groups, lets `change`
    // edit them and persists the result as upsert does (every group validated, ids distinct).
    // A check and the write that depends on it must see the same file: two processes that both
    // checked before either wrote would otherwise both act on what is no longer true. An
    // exception from `change` leaves the file untouched and passes through.
    void modify(const std::function<void(std::vector<SecretGroup>& groups)>& change);

private:
    void secureDirectory() const;
    std::vector<SecretGroup> loadLocked() const;
    void persistLocked(const std::vector<SecretGroup>& groups) const;

    std::filesystem::path directory_;
};

}  // namespace vantle
