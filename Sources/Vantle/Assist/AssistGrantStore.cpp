#include "Vantle/Assist/AssistGrantStore.h"

#include "Vantle/Assist/AssistStoreFileLock.h"
#include "Vantle/Assist/AssistRecordFile.h"
#include "Vantle/Assist/AssistStoreFolder.h"

#include <algorithm>

namespace vantle {

AssistGrantStore::AssistGrantStore()
    : folder_(AssistTrustFolder::assist()), directory_(folder_.path()), companion_(assistStoreDefaultDirectory()) {}
AssistGrantStore::AssistGrantStore(std::filesystem::path directory)
    : folder_(AssistTrustFolder::assist(directory)), directory_(folder_.path()), companion_(std::move(directory)) {}

std::vector<StoredAssistGrant> AssistGrantStore::load() const {
    // Reading creates nothing: without a folder there is no file and no lock to hold.
    const std::optional<AssistTrustFolder::Open> folder = folder_.openIfExists();
    if (!folder || !folder->entry(fileName)) return {};
    return AssistStoreFileLock::withExclusiveLock(*folder, lockName,
                                                  [&] { return AssistRecordFile::load<StoredAssistGrant>(*folder, fileName); });
}

std::vector<StoredAssistGrant> AssistGrantStore::loadWithoutLock() const {
    const std::optional<AssistTrustFolder::Open> folder = folder_.openIfExists();
    if (!folder) return {};
    return AssistRecordFile::load<StoredAssistGrant>(*folder, fileName);
}

void AssistGrantStore::upsert(const StoredAssistGrant& grant) const {
    const AssistTrustFolder::Open folder = folder_.open();
    AssistStoreFileLock::withExclusiveLock(folder, lockName, [&] {
        std::vector<StoredAssistGrant> rows = AssistRecordFile::load<StoredAssistGrant>(folder, fileName);
        const auto found =
            std::find_if(rows.begin(), rows.end(), [&](const StoredAssistGrant& row) { return row.requestId == grant.requestId; });
        if (found != rows.end())
            *found = grant;
        else
            rows.push_back(grant);
        AssistRecordFile::persist(folder, fileName, rows);
    });
}

void AssistGrantStore::remove(const std::string& requestId) const {
    const AssistTrustFolder::Open folder = folder_.open();
    AssistStoreFileLock::withExclusiveLock(folder, lockName, [&] {
        std::vector<StoredAssistGrant> rows = AssistRecordFile::load<StoredAssistGrant>(folder, fileName);
        std::erase_if(rows, [&](const StoredAssistGrant& row) { return row.requestId == requestId; });
        AssistRecordFile::persist(folder, fileName, rows);
    });
}

}  // namespace vantle
