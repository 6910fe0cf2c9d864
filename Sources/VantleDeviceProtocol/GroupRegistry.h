#pragma once

// The one durable store of this computer's secret groups: groups.json in the folder "Groups/v1"
// of the user's protected state folder (ProtectedFolder.h), read and rewritten whole under the
// store lock (.groups.lock, "group registry"), which serialises the threads of a process and the
// processes that share the folder (the app, its lanes, the tunnel daemon). The registry decides
// whose key a value is sealed to, so it never lies where the person's other programs can write:
// only the app and its lanes, holding the protected group, reach it. Every operation reads the
// file afresh; the object holds no state.
//
// A read sees a complete file written by some earlier write, never part of one (the file is only
// replaced by rename). A write keeps the order of the other groups and writes nothing invalid:
// every stored group is validated before the file is replaced. A file that does not decode is
// reported to the caller and never overwritten.

#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantlePlatform/Base/Bytes.h"

#include "VantlePlatform/Files/FolderWatch.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class GroupRegistry {
public:
    static constexpr std::string_view defaultFolder = "Groups/v1";
    static constexpr std::string_view fileName = "groups.json";

    // The registry in a folder of the protected state folder ("Groups/v1"; tests name their own).
    // No file is touched here.
    explicit GroupRegistry(std::filesystem::path protectedFolder = std::filesystem::path(defaultFolder));

    // The registry's old place in the home, ~/.local/share/Vantle/Groups/v1: read only by the
    // one-time adoption of its records. Throws UserFoldersError when the user has no home folder.
    static std::filesystem::path legacyHomeDirectory();

    // The folder's name below the protected state folder.
    const std::filesystem::path& folder() const noexcept { return folder_; }
    // <state root>/<uid>/<folder>: for reports and tests; never opened by this path.
    std::filesystem::path directory() const;
    std::filesystem::path file() const { return directory() / std::string(fileName); }

    // Whether groups.json exists; the folder is made when missing. Errors as groups().
    bool hasFile() const;
    // Puts the registry's folder (made when missing, as hasFile makes it) under `watch`, so that
    // an idle reader hears of a first group at once. False when it cannot be.
    bool watchWith(FolderWatch& watch) const noexcept;

    // The stored document as the registry reads it: a JSON array of groups, each one decoding.
    // Throws DocumentError otherwise.
    static std::vector<SecretGroup> decodeDocument(ByteView bytes);

    // All groups in registry order (first insertion; a replacement keeps its place). No folder or
    // no file: an empty list, nothing made and the lock not taken. Throws ProtectedStateError or ProtectedFolderError for
    // the folder, DeviceProtocolError::io for the lock, DocumentError for a file that does
    // not decode, SystemError or PrivateFileError for one that cannot be read. Stored groups are
    // not validated here.
    std::vector<SecretGroup> groups() const;
    // The first group whose id is canonically equivalent to `id`.
    std::optional<SecretGroup> group(std::string_view id) const;
    // Validates the group (nothing is touched when it fails), then under the lock replaces the stored group of the same id in place or
    // appends it, and persists.
    void upsert(const SecretGroup& group);
    // Under the lock keeps every group of another id and persists (the
    // file is rewritten even when nothing was removed).
    void remove(std::string_view id);
    // Under one hold of the lock reads the stored groups, lets `change`
    // edit them and persists the result as upsert does (every group validated, ids distinct).
    // A check and the write that depends on it must see the same file: two processes that both
    // checked before either wrote would otherwise both act on what is no longer true. An
    // exception from `change` leaves the file untouched and passes through.
    void modify(const std::function<void(std::vector<SecretGroup>& groups)>& change);

private:
    std::filesystem::path folder_;
};

}  // namespace vantle
