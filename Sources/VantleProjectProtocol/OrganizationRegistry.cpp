/*
 * Keeps the organizations file by passing reads and writes to ProtectedRecordArray, set up with
 * the Organization type, its error type and the rules struct below. The class holds just the
 * folder path, so separate objects on one folder work on the same file. The one search written out
 * here is organizationOwning, which goes through a full read.
 */
#include "VantleProjectProtocol/OrganizationRegistry.h"

#include "VantleDocuments/ProtectedRecordArray.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantleProjectProtocol/OrganizationError.h"

#include <cerrno>

namespace vantle {

namespace {

// Eight members in a few hundred organizations stays far below maximumBytes; a larger file is not
// one this store wrote.
struct OrganizationRegistryRules {
    static constexpr std::string_view fileName = OrganizationRegistry::fileName, lockFileName = ".organizations.lock";
    static constexpr std::string_view noun = "organization";
    static constexpr std::size_t maximumBytes = 64 * 1024 * 1024;

    // The folder for a write, made private (0700) when it is there and made when it is not.
    static ProtectedFolder openForWriting(const std::filesystem::path& relative) {
        // A plain file standing where a folder should be shows up as unavailable with ENOTDIR, and
        // only that pair becomes an OrganizationError naming the full path. Other folder errors
        // pass on with their own type and number.
        try {
            return ProtectedFolder::open(relative);
        } catch (const ProtectedFolderError& error) {
            if (error.kind() == ProtectedFolderError::Case::unavailable && error.errorNumber() == ENOTDIR)
                throw OrganizationError::io("Organization registry path is not a directory: " + ProtectedFolder::pathOf(relative).string());
            throw;
        }
    }
};

using Registry = ProtectedRecordArray<Organization, OrganizationError, OrganizationRegistryRules>;

}  // namespace

OrganizationRegistry::OrganizationRegistry(std::filesystem::path protectedFolder) : folder_(std::move(protectedFolder)) {}

std::filesystem::path OrganizationRegistry::directory() const { return ProtectedFolder::pathOf(folder_); }

std::vector<Organization> OrganizationRegistry::decodeDocument(ByteView bytes) { return Registry::decodeDocument(bytes); }

std::vector<Organization> OrganizationRegistry::organizations() const { return Registry::read(folder_); }

std::optional<Organization> OrganizationRegistry::organization(std::string_view id) const { return Registry::find(folder_, id); }

// The result comes from a read that is over by the time the caller has it, so an edit that depends
// on the owner belongs inside modify().
std::optional<Organization> OrganizationRegistry::organizationOwning(std::string_view project) const {
    for (Organization& stored : organizations()) {
        if (stored.owns(project)) return std::move(stored);
    }
    return std::nullopt;
}

void OrganizationRegistry::upsert(const Organization& organization) { Registry::upsert(folder_, organization); }

void OrganizationRegistry::remove(std::string_view id) { Registry::remove(folder_, id); }

// OrganizationLifecycleJournal relies on a throwing `change` to leave the file unwritten when it
// has nothing to alter.
void OrganizationRegistry::modify(const std::function<void(std::vector<Organization>& organizations)>& change) {
    Registry::modify(folder_, change);
}

}  // namespace vantle
