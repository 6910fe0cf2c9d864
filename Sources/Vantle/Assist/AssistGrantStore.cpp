#include "Vantle/Assist/AssistGrantStore.h"

#include "Vantle/Assist/AssistRecordFile.h"
#include "Vantle/Assist/AssistStoreFolder.h"

namespace vantle {

AssistGrantStore::AssistGrantStore()
    : folder_(AssistTrustFolder::assist()), directory_(folder_.path()), companion_(assistStoreDefaultDirectory()) {}
AssistGrantStore::AssistGrantStore(std::filesystem::path directory)
    : folder_(AssistTrustFolder::assist(directory)), directory_(folder_.path()), companion_(std::move(directory)) {}

std::vector<StoredAssistGrant> AssistGrantStore::load() const {
    // Reading creates nothing: without a folder there is no file and no lock to hold.
    const std::optional<AssistTrustFolder::Open> folder = folder_.openIfExists();
    if (!folder || !folder->entry(fileName)) return {};
    return AssistRecordFile::loadLocked<StoredAssistGrant>(*folder, lockName, fileName);
}

std::vector<StoredAssistGrant> AssistGrantStore::loadWithoutLock() const {
    const std::optional<AssistTrustFolder::Open> folder = folder_.openIfExists();
    if (!folder) return {};
    return AssistRecordFile::load<StoredAssistGrant>(*folder, fileName);
}

void AssistGrantStore::upsert(const StoredAssistGrant& grant) const {
    AssistRecordFile::update<StoredAssistGrant>(folder_.open(), lockName, fileName, [&](std::vector<StoredAssistGrant>& rows) {
        AssistRecordFile::replaceOrAdd(rows, grant, [](const StoredAssistGrant& row) { return row.requestId; });
        return true;
    });
}

void AssistGrantStore::remove(const std::string& requestId) const {
    AssistRecordFile::update<StoredAssistGrant>(folder_.open(), lockName, fileName, [&](std::vector<StoredAssistGrant>& rows) {
        std::erase_if(rows, [&](const StoredAssistGrant& row) { return row.requestId == requestId; });
        return true;
    });
}

}  // namespace vantle
