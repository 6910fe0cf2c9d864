/*
 * Binds the shared ProtectedRecordArray store to secret groups by giving it the record type, the
 * error type and a set of rules. Nearly every operation then passes folder_, the object's only
 * member, to that store or to ProtectedFolder, so nothing read is kept between calls. A decision
 * that depends on the stored groups belongs inside one modify() call, since groups() followed by
 * upsert() are two separate operations.
 */
#include "VantleDeviceProtocol/GroupRegistry.h"

#include "VantleDeviceProtocol/DeviceProtocolError.h"
#include "VantleDocuments/ProtectedRecordArray.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"

namespace vantle {

namespace {

// Eight parties of eight devices in a few hundred groups stays far below maximumBytes; a larger
// file is not one this store wrote. A write opens the folder as a read does.
struct GroupRegistryRules {
    static constexpr std::string_view fileName = GroupRegistry::fileName, lockFileName = ".groups.lock", noun = "group";
    // 64 MiB, or 67,108,864 bytes.
    static constexpr std::size_t maximumBytes = 64 * 1024 * 1024;
    static ProtectedFolder openForWriting(const std::filesystem::path& folder) { return ProtectedFolder::open(folder); }
};

using Registry = ProtectedRecordArray<SecretGroup, DeviceProtocolError, GroupRegistryRules>;

}  // namespace

GroupRegistry::GroupRegistry(std::filesystem::path protectedFolder) : folder_(std::move(protectedFolder)) {}

std::filesystem::path GroupRegistry::legacyHomeDirectory() { return Locations::groupRegistryFolder(); }

std::filesystem::path GroupRegistry::directory() const { return ProtectedFolder::pathOf(folder_); }

// Works on the bytes alone, with neither folder nor lock, so it also serves a document that came
// from elsewhere.
std::vector<SecretGroup> GroupRegistry::decodeDocument(ByteView bytes) { return Registry::decodeDocument(bytes); }

bool GroupRegistry::hasFile() const { return ProtectedFolder::open(folder_).files().has(fileName); }

bool GroupRegistry::watchWith(FolderWatch& watch) const noexcept {
    // The function is noexcept, so an exception that left it would end the process. Opening the
    // folder and building the path can both throw, which is why both stand inside the try.
    try {
        const ProtectedFolder folder = ProtectedFolder::open(folder_);
        return watch.addOpened(folder.descriptor(), directory());
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<SecretGroup> GroupRegistry::groups() const { return Registry::read(folder_); }

std::optional<SecretGroup> GroupRegistry::group(std::string_view id) const { return Registry::find(folder_, id); }

void GroupRegistry::upsert(const SecretGroup& group) { Registry::upsert(folder_, group); }

void GroupRegistry::remove(std::string_view id) { Registry::remove(folder_, id); }

// The callback runs while the store lock is held, so a slow one keeps other writers waiting.
void GroupRegistry::modify(const std::function<void(std::vector<SecretGroup>& groups)>& change) { Registry::modify(folder_, change); }

}  // namespace vantle
