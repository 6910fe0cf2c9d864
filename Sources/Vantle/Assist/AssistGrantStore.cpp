#include "Vantle/Assist/AssistGrantStore.h"

#include "Vantle/Assist/AssistStoreFileLock.h"
#include "Vantle/Assist/AssistStoreFolder.h"
#include "VantlePlatform/HomeFolder.h"

#include <algorithm>

namespace vantle {

namespace J = AgentBridgeJSON;

BridgeJSONValue StoredAssistGrant::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("requestId", requestId);
    object.set("requesterName", requesterName);
    object.set("expiresAt", expiresAt);
    object.set("host", host);
    object.set("port", port);
    object.set("user", user);
    object.set("createdAt", createdAt);
    object.set("groupId", groupId);
    object.set("requesterKeyId", requesterKeyId);
    return object;
}

StoredAssistGrant StoredAssistGrant::decode(const nlohmann::json& object) {
    StoredAssistGrant grant;
    grant.requestId = J::requiredString(object, "requestId");
    grant.requesterName = J::requiredString(object, "requesterName");
    grant.expiresAt = J::requiredDate(object, "expiresAt");
    grant.host = J::requiredString(object, "host");
    grant.port = J::requiredInteger(object, "port");
    grant.user = J::requiredString(object, "user");
    grant.createdAt = J::requiredDate(object, "createdAt");
    grant.groupId = J::optionalString(object, "groupId");
    grant.requesterKeyId = J::optionalString(object, "requesterKeyId");
    return grant;
}

namespace {

std::vector<StoredAssistGrant> decodeRows(const std::optional<Bytes>& bytes) {
    std::vector<StoredAssistGrant> rows;
    if (!bytes) return rows;
    const nlohmann::json document = J::decode(ByteView(*bytes));
    if (!document.is_array()) throw AgentBridgeDecodingError(AgentBridgeDecodingError::Case::typeMismatch);
    for (const nlohmann::json& row : document) rows.push_back(StoredAssistGrant::decode(row));
    return rows;
}

void persist(const HomeFolder& folder, const std::vector<StoredAssistGrant>& rows) {
    AssistStoreFolder::write(folder, AssistGrantStore::fileName, J::encode(J::documentArray(rows)));
}

}  // namespace

AssistGrantStore::AssistGrantStore() : directory_(assistStoreDefaultDirectory()) {}
AssistGrantStore::AssistGrantStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

std::vector<StoredAssistGrant> AssistGrantStore::load() const {
    // Reading creates nothing: without a folder there is no file and no lock to hold.
    if (!AssistStoreFolder::readIfExists(directory_, fileName)) return {};
    return AssistStoreFileLock::withExclusiveLock(directory_, lockName, [&] {
        return decodeRows(AssistStoreFolder::readIfExists(directory_, fileName));
    });
}

std::vector<StoredAssistGrant> AssistGrantStore::loadWithoutLock() const {
    return decodeRows(AssistStoreFolder::readIfExists(directory_, fileName));
}

void AssistGrantStore::upsert(const StoredAssistGrant& grant) const {
    const HomeFolder folder = AssistStoreFolder::secure(directory_);
    AssistStoreFileLock::withExclusiveLock(directory_, lockName, [&] {
        std::vector<StoredAssistGrant> rows = decodeRows(folder.readIfExists(fileName, AssistStoreFolder::maximumFileBytes));
        const auto found = std::find_if(rows.begin(), rows.end(),
                                        [&](const StoredAssistGrant& row) { return row.requestId == grant.requestId; });
        if (found != rows.end())
            *found = grant;
        else
            rows.push_back(grant);
        persist(folder, rows);
    });
}

void AssistGrantStore::remove(const std::string& requestId) const {
    const HomeFolder folder = AssistStoreFolder::secure(directory_);
    AssistStoreFileLock::withExclusiveLock(directory_, lockName, [&] {
        std::vector<StoredAssistGrant> rows = decodeRows(folder.readIfExists(fileName, AssistStoreFolder::maximumFileBytes));
        std::erase_if(rows, [&](const StoredAssistGrant& row) { return row.requestId == requestId; });
        persist(folder, rows);
    });
}

}  // namespace vantle
