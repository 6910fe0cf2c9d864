#include "VantleDeviceProtocol/GroupRegistry.h"

#include "VantleDeviceProtocol/DeviceProtocolError.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/Text/Unicode.h"

#include <set>

namespace vantle {

namespace {

constexpr std::string_view lockFileName = ".groups.lock";
constexpr std::string_view lockDescription = "group registry";
// Eight parties of eight devices in a few hundred groups stays far below this; a larger file
// is not one this store wrote.
constexpr std::size_t maximumFileBytes = 64 * 1024 * 1024;

bool sameID(std::string_view a, std::string_view b) { return Unicode::canonicallyEquivalent(a, b); }

}  // namespace

GroupRegistry::GroupRegistry(std::filesystem::path protectedFolder) : folder_(std::move(protectedFolder)) {}

std::filesystem::path GroupRegistry::legacyHomeDirectory() { return Locations::groupRegistryFolder(); }

std::filesystem::path GroupRegistry::directory() const { return ProtectedFolder::pathOf(folder_); }

std::vector<SecretGroup> GroupRegistry::decodeDocument(ByteView bytes) {
    const nlohmann::json document = BridgeJSON::decode(bytes);
    if (!document.is_array()) throw DocumentError(DocumentError::Case::typeMismatch);
    std::vector<SecretGroup> groups;
    groups.reserve(document.size());
    for (const nlohmann::json& element : document) groups.push_back(SecretGroup::decode(element));
    return groups;
}

namespace {

FileDescriptor registryLock(const ProtectedFolder& folder) {
    try {
        return folder.lockFile(lockFileName);
    } catch (const ProtectedFolderError&) {
        throw DeviceProtocolError::io("Could not lock the " + std::string(lockDescription));
    }
}

std::vector<SecretGroup> loadRegistry(const ProtectedFolder& folder) {
    const std::optional<Bytes> bytes = folder.readOwnPrivateIfExists(GroupRegistry::fileName, maximumFileBytes);
    if (!bytes) return {};
    return GroupRegistry::decodeDocument(ByteView(*bytes));
}

void persistRegistry(const ProtectedFolder& folder, const std::vector<SecretGroup>& groups) {
    std::set<std::string> ids;
    for (const SecretGroup& group : groups) ids.insert(Unicode::nfc(group.id));
    if (ids.size() != groups.size()) throw DeviceProtocolError::invalid("The group registry has duplicate group IDs");
    for (const SecretGroup& group : groups) group.validate();
    const Bytes document = BridgeJSON::encode(BridgeJSON::documentArray(groups));
    // A temporary file created 0600, fsync, rename: a reader sees the old file or the whole new one.
    folder.writeAtomically(GroupRegistry::fileName, ByteView(document));
}

}  // namespace

template <class Body>
auto GroupRegistry::withLock(Body body) const {
    const ProtectedFolder folder = ProtectedFolder::open(folder_);
    const FileDescriptor lock = registryLock(folder);
    return body(folder);
}

bool GroupRegistry::hasFile() const { return ProtectedFolder::open(folder_).files().has(fileName); }

std::vector<SecretGroup> GroupRegistry::groups() const {
    // Every start of the app and the tool reads the groups; a computer with none keeps no folder.
    const std::optional<ProtectedFolder> folder = ProtectedFolder::openIfExists(folder_);
    if (!folder || !folder->files().has(fileName)) return {};
    const FileDescriptor lock = registryLock(*folder);
    return loadRegistry(*folder);
}

std::optional<SecretGroup> GroupRegistry::group(std::string_view id) const {
    for (SecretGroup& stored : groups()) {
        if (sameID(stored.id, id)) return std::move(stored);
    }
    return std::nullopt;
}

void GroupRegistry::upsert(const SecretGroup& group) {
    group.validate();
    withLock([&](const ProtectedFolder& folder) {
        std::vector<SecretGroup> stored = loadRegistry(folder);
        bool replaced = false;
        for (SecretGroup& existing : stored) {
            if (sameID(existing.id, group.id)) {
                existing = group;
                replaced = true;
                break;
            }
        }
        if (!replaced) stored.push_back(group);
        persistRegistry(folder, stored);
    });
}

void GroupRegistry::remove(std::string_view id) {
    withLock([&](const ProtectedFolder& folder) {
        std::vector<SecretGroup> kept;
        for (SecretGroup& existing : loadRegistry(folder)) {
            if (!sameID(existing.id, id)) kept.push_back(std::move(existing));
        }
        persistRegistry(folder, kept);
    });
}

void GroupRegistry::modify(const std::function<void(std::vector<SecretGroup>& groups)>& change) {
    withLock([&](const ProtectedFolder& folder) {
        std::vector<SecretGroup> stored = loadRegistry(folder);
        change(stored);
        persistRegistry(folder, stored);
    });
}

}  // namespace vantle
