#include "VantleProjectProtocol/OrganizationRegistry.h"

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantleProjectProtocol/OrganizationError.h"

#include <cerrno>
#include <set>

namespace vantle {

namespace {

constexpr std::string_view organizationLockFileName = ".organizations.lock";
constexpr std::string_view organizationLockDescription = "organization registry";
// Eight members in a few hundred organizations stays far below this; a larger file is not one
// this store wrote.
constexpr std::size_t maximumOrganizationFileBytes = 64 * 1024 * 1024;

FileDescriptor organizationRegistryLock(const ProtectedFolder& folder) {
    try {
        return folder.lockFile(organizationLockFileName);
    } catch (const ProtectedFolderError&) {
        throw OrganizationError::io("Could not lock the " + std::string(organizationLockDescription));
    }
}

std::vector<Organization> loadOrganizations(const ProtectedFolder& folder) {
    const std::optional<Bytes> bytes = folder.readOwnPrivateIfExists(OrganizationRegistry::fileName, maximumOrganizationFileBytes);
    if (!bytes) return {};
    return OrganizationRegistry::decodeDocument(ByteView(*bytes));
}

void persistOrganizations(const ProtectedFolder& folder, const std::vector<Organization>& organizations) {
    std::set<std::string> ids;
    for (const Organization& organization : organizations) ids.insert(Unicode::nfc(organization.id));
    if (ids.size() != organizations.size()) OrganizationError::refuse("The organization registry has duplicate organization IDs");
    for (const Organization& organization : organizations) organization.validate();
    const Bytes document = BridgeJSON::encode(BridgeJSON::documentArray(organizations));
    // A temporary file created 0600, fsync, rename: a reader sees the old file or the whole new one.
    folder.writeAtomically(OrganizationRegistry::fileName, ByteView(document));
}

// The folder for a write, made private (0700) when it is there and made when it is not.
ProtectedFolder openForWriting(const std::filesystem::path& relative) {
    try {
        return ProtectedFolder::open(relative);
    } catch (const ProtectedFolderError& error) {
        if (error.kind() == ProtectedFolderError::Case::unavailable && error.errorNumber() == ENOTDIR)
            throw OrganizationError::io("Organization registry path is not a directory: " + ProtectedFolder::pathOf(relative).string());
        throw;
    }
}

}  // namespace

OrganizationRegistry::OrganizationRegistry(std::filesystem::path protectedFolder) : folder_(std::move(protectedFolder)) {}

std::filesystem::path OrganizationRegistry::directory() const { return ProtectedFolder::pathOf(folder_); }

std::vector<Organization> OrganizationRegistry::decodeDocument(ByteView bytes) {
    const nlohmann::json document = BridgeJSON::decode(bytes);
    if (!document.is_array()) throw DocumentError(DocumentError::Case::typeMismatch);
    std::vector<Organization> organizations;
    organizations.reserve(document.size());
    for (const nlohmann::json& element : document) organizations.push_back(Organization::decode(element));
    return organizations;
}

std::vector<Organization> OrganizationRegistry::organizations() const {
    const std::optional<ProtectedFolder> folder = ProtectedFolder::openIfExists(folder_);
    if (!folder || !folder->files().has(fileName)) return {};
    const FileDescriptor lock = organizationRegistryLock(*folder);
    return loadOrganizations(*folder);
}

std::optional<Organization> OrganizationRegistry::organization(std::string_view id) const {
    for (Organization& stored : organizations()) {
        if (OrganizationText::same(stored.id, id)) return std::move(stored);
    }
    return std::nullopt;
}

std::optional<Organization> OrganizationRegistry::organizationOwning(std::string_view project) const {
    for (Organization& stored : organizations()) {
        if (stored.owns(project)) return std::move(stored);
    }
    return std::nullopt;
}

void OrganizationRegistry::upsert(const Organization& organization) {
    organization.validate();
    modify([&](std::vector<Organization>& stored) {
        for (Organization& existing : stored) {
            if (OrganizationText::same(existing.id, organization.id)) {
                existing = organization;
                return;
            }
        }
        stored.push_back(organization);
    });
}

void OrganizationRegistry::remove(std::string_view id) {
    modify([&](std::vector<Organization>& stored) {
        std::erase_if(stored, [&](const Organization& existing) { return OrganizationText::same(existing.id, id); });
    });
}

void OrganizationRegistry::modify(const std::function<void(std::vector<Organization>& organizations)>& change) {
    const ProtectedFolder folder = openForWriting(folder_);
    const FileDescriptor lock = organizationRegistryLock(folder);
    std::vector<Organization> stored = loadOrganizations(folder);
    change(stored);
    persistOrganizations(folder, stored);
}

}  // namespace vantle
