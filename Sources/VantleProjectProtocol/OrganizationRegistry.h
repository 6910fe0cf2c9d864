#pragma once

// The one durable store of this computer's organizations: organizations.json in the folder
// "Organizations/v1" of the user's protected state folder (ProtectedFolder.h), one JSON array of
// organization documents in registry order (first insertion; a replacement keeps its place),
// read and rewritten whole under the store lock (.organizations.lock, "organization registry"),
// which serialises the threads of a process and the processes that share the folder (the app,
// its lanes, the command-line tool). An organization decides who administers a group and whose
// names an archive must carry, so the file never lies where the person's other programs can
// write: only the app and the tool, holding the protected group, reach it. Every operation reads
// the file afresh; the object holds no state.
//
// A read sees a complete file written by some earlier write, never part of one (the file is only
// replaced by rename). A write stores nothing invalid: every record is validated before the file
// is replaced. A file that does not decode is reported to the caller and never overwritten.

#include "VantlePlatform/Base/Bytes.h"
#include "VantleProjectProtocol/Organization.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace vantle {

class OrganizationRegistry {
public:
    static constexpr std::string_view defaultFolder = "Organizations/v1";
    static constexpr std::string_view fileName = "organizations.json";

    // The registry in a folder of the protected state folder ("Organizations/v1"; tests name
    // their own). No file is touched here.
    explicit OrganizationRegistry(std::filesystem::path protectedFolder = std::filesystem::path(defaultFolder));

    // The folder's name below the protected state folder.
    const std::filesystem::path& folder() const noexcept { return folder_; }
    // <state root>/<uid>/<folder>: for reports and tests; never opened by this path.
    std::filesystem::path directory() const;
    std::filesystem::path file() const { return directory() / std::string(fileName); }

    // The stored document as the registry reads it: a JSON array of organizations, each one
    // decoding (unknown keys ignored). Throws DocumentError otherwise.
    static std::vector<Organization> decodeDocument(ByteView bytes);

    // All organizations in registry order. No folder or no file: an empty list, and nothing is
    // made or locked. Throws ProtectedStateError or ProtectedFolderError for the folder,
    // OrganizationError::io for the lock, DocumentError for a file that does not decode,
    // SystemError or PrivateFileError for one that cannot be read. Records are not validated.
    std::vector<Organization> organizations() const;
    // The first record whose id is canonically equivalent to `id`.
    std::optional<Organization> organization(std::string_view id) const;
    // The first record, in registry order, with a project of this id (retired projects and
    // retired organizations count).
    std::optional<Organization> organizationOwning(std::string_view project) const;  // `organization(owningProject:)`

    // Validates the organization (nothing is touched when it fails), then under the lock
    // replaces the first stored record of the same id in place or appends it, and persists:
    // ids distinct ("The organization registry has duplicate organization IDs"), every record
    // validated, then the file replaced whole (0600).
    void upsert(const Organization& organization);
    // Under the lock keeps every record of another id and persists as upsert does (the file is
    // written even when nothing was removed).
    void remove(std::string_view id);
    // Under one hold of the lock reads the records, lets `change` edit them and persists the
    // result as upsert does. A read, an edit and a store made apart let a change that another
    // process stored in between be lost; one made here cannot be. An exception from `change`
    // leaves the file untouched and passes through.
    void modify(const std::function<void(std::vector<Organization>& organizations)>& change);

private:
    std::filesystem::path folder_;
};

}  // namespace vantle
