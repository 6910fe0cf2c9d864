#include "VantleDeviceProtocol/GroupRegistry.h"

#include "VantleDocuments/AgentBridgeError.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/StoreFileLock.h"
#include "VantlePlatform/HomeFolder.h"
#include "VantlePlatform/PrivateFiles.h"
#include "VantlePlatform/Unicode.h"
#include "VantlePlatform/BundleLayout.h"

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

GroupRegistry::GroupRegistry(std::filesystem::path directory) : directory_(std::move(directory)) {}

GroupRegistry::GroupRegistry() : GroupRegistry(defaultDirectory()) {}

std::filesystem::path GroupRegistry::defaultDirectory() { return Locations::groupRegistryFolder(); }

std::vector<SecretGroup> GroupRegistry::groups() const {
    if (!HomeFiles::entryExists(file())) return {};
    return StoreFileLock::withExclusiveLock(directory_, lockFileName, lockDescription, [&] { return loadLocked(); });
}

std::optional<SecretGroup> GroupRegistry::group(std::string_view id) const {
    for (SecretGroup& stored : groups()) {
        if (sameID(stored.id, id)) return std::move(stored);
    }
    return std::nullopt;
}

void GroupRegistry::upsert(const SecretGroup& group) {
    group.validate();
    secureDirectory();
    StoreFileLock::withExclusiveLock(directory_, lockFileName, lockDescription, [&] {
        std::vector<SecretGroup> stored = loadLocked();
        bool replaced = false;
        for (SecretGroup& existing : stored) {
            if (sameID(existing.id, group.id)) {
                existing = group;
                replaced = true;
                break;
            }
        }
        if (!replaced) stored.push_back(group);
        persistLocked(stored);
    });
}

void GroupRegistry::remove(std::string_view id) {
    secureDirectory();
    StoreFileLock::withExclusiveLock(directory_, lockFileName, lockDescription, [&] {
        std::vector<SecretGroup> kept;
        for (SecretGroup& existing : loadLocked()) {
            if (!sameID(existing.id, id)) kept.push_back(std::move(existing));
        }
        persistLocked(kept);
    });
}

void GroupRegistry::modify(const std::function<void(std::vector<SecretGroup>& groups)>& change) {
    secureDirectory();
    StoreFileLock::withExclusiveLock(directory_, lockFileName, lockDescription, [&] {
        std::vector<SecretGroup> stored = loadLocked();
        change(stored);
        persistLocked(stored);
    });
}

void GroupRegistry::secureDirectory() const {
    try {
        HomeFiles::ensureDirectory(directory_, PrivateFiles::ModePolicy::tighten);
    } catch (const PrivateFileError& error) {
        // A symbolic link counts as not a directory: the store never follows one to its folder.
        if (error.kind() == PrivateFileError::Case::notDirectory) {
            throw AgentBridgeError::io("Group registry path is not a directory: " + directory_.string());
        }
        throw;
    }
}

std::vector<SecretGroup> GroupRegistry::loadLocked() const {
    const std::optional<Bytes> bytes = HomeFiles::readIfExists(file(), maximumFileBytes);
    if (!bytes) return {};
    const nlohmann::json document = AgentBridgeJSON::decode(*bytes);
    if (!document.is_array()) throw AgentBridgeDecodingError(AgentBridgeDecodingError::Case::typeMismatch);
    std::vector<SecretGroup> groups;
    groups.reserve(document.size());
    for (const nlohmann::json& element : document) groups.push_back(SecretGroup::decode(element));
    return groups;
}

void GroupRegistry::persistLocked(const std::vector<SecretGroup>& groups) const {
    std::set<std::string> ids;
    for (const SecretGroup& group : groups) ids.insert(Unicode::nfc(group.id));
    if (ids.size() != groups.size()) throw AgentBridgeError::invalid("The group registry has duplicate group IDs");
    for (const SecretGroup& group : groups) group.validate();
    const Bytes document = AgentBridgeJSON::encode(AgentBridgeJSON::documentArray(groups));
    // A temporary file created 0600, fsync, rename: a reader sees the old file or the whole new one.
    HomeFiles::writeAtomically(file(), document, PrivateFiles::fileMode);
    HomeFiles::setFileMode(file(), PrivateFiles::fileMode);
}

}  // namespace vantle
