#include "Vantle/Groups/InviteAccessPreauthorizationStore.h"

#include "Vantle/Groups/GroupsError.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <algorithm>

namespace vantle {

namespace J = BridgeJSON;

bool InviteAccessPreauthorization::isLive(BridgeDate now) const {
    if (boundAt) return now < *boundAt + boundLifetime;
    return now < joinDeadline;
}

namespace {

using PreauthorizationRows = std::vector<InviteAccessPreauthorization>;
using PreauthorizationStore = InviteAccessPreauthorizationStore;

PreauthorizationRows decodePreauthorizationRows(const std::optional<Bytes>& bytes) {
    PreauthorizationRows rows;
    if (!bytes) return rows;
    const nlohmann::json document = J::decode(ByteView(*bytes));
    if (!document.is_array()) throw DocumentError(DocumentError::Case::typeMismatch);
    for (const nlohmann::json& row : document) rows.push_back(InviteAccessPreauthorization::decode(row));
    return rows;
}

PreauthorizationRows livePreauthorizationRows(PreauthorizationRows rows, BridgeDate now) {
    std::erase_if(rows, [&](const InviteAccessPreauthorization& row) { return !row.isLive(now); });
    return rows;
}

constexpr std::size_t maximumPreauthorizationFileBytes = 4 * 1024 * 1024;
constexpr std::string_view preauthorizationLockFile = ".invite-access-requests.lock";

// Every operation opens the protected folder and then works under the store's lock.
template <class Body>
decltype(auto) lockedPreauthorizations(const std::filesystem::path& relative, Body&& body) {
    const ProtectedFolder folder = ProtectedFolder::open(relative);
    const FileDescriptor lock = folder.lockFile(preauthorizationLockFile);
    return body(folder, decodePreauthorizationRows(
                            folder.readOwnPrivateIfExists(PreauthorizationStore::fileName, maximumPreauthorizationFileBytes)));
}

void persistPreauthorizations(const ProtectedFolder& folder, const PreauthorizationRows& rows) {
    const Bytes document = J::encode(J::documentArray(rows));
    folder.writeAtomically(PreauthorizationStore::fileName, ByteView(document));
}

}  // namespace

InviteAccessPreauthorizationStore::InviteAccessPreauthorizationStore(std::filesystem::path protectedFolder)
    : folder_(std::move(protectedFolder)) {}

std::filesystem::path InviteAccessPreauthorizationStore::legacyHomeDirectory() { return UserFolders::vantleSupport() / "Vidaze" / "v1"; }

bool InviteAccessPreauthorizationStore::hasFile() const { return ProtectedFolder::open(folder_).files().has(fileName); }

bool InviteAccessPreauthorizationStore::decodes(ByteView bytes) {
    (void)decodePreauthorizationRows(Bytes(bytes.begin(), bytes.end()));
    return true;
}

std::vector<InviteAccessPreauthorization> InviteAccessPreauthorizationStore::preauthorizations(BridgeDate now) const {
    return lockedPreauthorizations(
        folder_, [&](const ProtectedFolder&, PreauthorizationRows rows) { return livePreauthorizationRows(std::move(rows), now); });
}

void InviteAccessPreauthorizationStore::add(const InviteAccessPreauthorization& row, BridgeDate now) const {
    lockedPreauthorizations(folder_, [&](const ProtectedFolder& folder, PreauthorizationRows rows) {
        PreauthorizationRows kept = livePreauthorizationRows(std::move(rows), now);
        std::erase_if(kept, [&](const InviteAccessPreauthorization& other) { return other.ticketId == row.ticketId; });
        kept.push_back(row);
        persistPreauthorizations(folder, kept);
    });
}

std::optional<InviteAccessPreauthorization> InviteAccessPreauthorizationStore::bind(const JoinRequest& join, BridgeDate now) const {
    const std::string keyId = join.inviteePublicKey.keyID();
    return lockedPreauthorizations(
        folder_, [&](const ProtectedFolder& folder, PreauthorizationRows rows) -> std::optional<InviteAccessPreauthorization> {
            PreauthorizationRows kept = livePreauthorizationRows(std::move(rows), now);
            const auto found = std::find_if(kept.begin(), kept.end(), [&](const InviteAccessPreauthorization& row) {
                return row.ticketId == join.ticketId && row.groupId == join.groupId && row.inviteeDisplayName == join.inviteeDisplayName;
            });
            if (found == kept.end()) return std::nullopt;
            if (found->responderDeviceKeyId) {
                if (*found->responderDeviceKeyId == keyId) return *found;
                return std::nullopt;
            }
            found->responderDeviceKeyId = keyId;
            found->boundAt = now;
            const InviteAccessPreauthorization bound = *found;
            persistPreauthorizations(folder, kept);
            return bound;
        });
}

void InviteAccessPreauthorizationStore::remove(std::string_view ticketId) const {
    lockedPreauthorizations(folder_, [&](const ProtectedFolder& folder, PreauthorizationRows rows) {
        std::erase_if(rows, [&](const InviteAccessPreauthorization& row) { return row.ticketId == ticketId; });
        persistPreauthorizations(folder, rows);
    });
}

}  // namespace vantle
