#include "Vantle/Assist/AssistSessionLogStore.h"

#include "Vantle/Assist/AssistStoreFolder.h"
#include "Vantle/Assist/AssistError.h"
#include "VantleDocuments/StoreFileLock.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/PrivateFiles.h"

#include <algorithm>

namespace vantle {

namespace {

void sortNewestFirst(std::vector<AssistSessionLogEntry>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const AssistSessionLogEntry& a, const AssistSessionLogEntry& b) { return a.openedAt > b.openedAt; });
}

HomeFolder securedFolder(const std::filesystem::path& directory) {
    return AssistStoreFolder::secure(directory, "Assist session-log path is not a directory");
}

std::vector<AssistSessionLogEntry> readList(const HomeFolder& folder) {
    const std::optional<Bytes> bytes = folder.readIfExists(AssistSessionLogStore::fileName, AssistStoreFolder::maximumFileBytes);
    if (!bytes) return {};
    const nlohmann::json document = BridgeJSON::decode(ByteView(*bytes));
    if (!document.is_array()) throw DocumentError(DocumentError::Case::typeMismatch);
    std::vector<AssistSessionLogEntry> list;
    list.reserve(document.size());
    for (const nlohmann::json& element : document) list.push_back(AssistSessionLogStore::decode(element));
    return list;
}

BridgeDate laterOf(BridgeDate a, BridgeDate b) { return std::max(a, b); }

}  // namespace

AssistSessionLogStore::AssistSessionLogStore(std::optional<std::filesystem::path> directory)
    : directory_(directory ? std::move(*directory) : assistStoreDefaultDirectory()) {}

void AssistSessionLogStore::secureDirectory() { (void)securedFolder(directoryPath()); }

std::vector<AssistSessionLogEntry> AssistSessionLogStore::entries() {
    std::vector<AssistSessionLogEntry> list = readList(securedFolder(directoryPath()));
    sortNewestFirst(list);
    return list;
}

std::vector<AssistSessionLogEntry> AssistSessionLogStore::readEntries() {
    secureDirectory();
    return StoreFileLock::withExclusiveLock(directoryPath(), lockFileName, lockDescription, [&] { return entries(); });
}

bool AssistSessionLogStore::mutate(const std::function<bool(std::vector<AssistSessionLogEntry>&)>& change) {
    secureDirectory();
    return StoreFileLock::withExclusiveLock(directoryPath(), lockFileName, lockDescription, [&] {
        std::vector<AssistSessionLogEntry> list = readList(securedFolder(directoryPath()));
        if (!change(list)) return false;
        sortNewestFirst(list);
        if (list.size() > maximumEntries) list.resize(maximumEntries);
        persistUnlocked(list);
        return true;
    });
}

void AssistSessionLogStore::persistUnlocked(const std::vector<AssistSessionLogEntry>& list) {
    BridgeJSONValue array = BridgeJSONValue::array();
    for (const AssistSessionLogEntry& entry : list) array.append(toJSON(entry));
    const Bytes bytes = BridgeJSON::encode(array);
    AssistStoreFolder::write(securedFolder(directoryPath()), fileName, bytes);
}

bool AssistSessionLogStore::recordOpened(const std::string& id, const std::string& requesterName, BridgeDate at) {
    return mutate([&](std::vector<AssistSessionLogEntry>& list) {
        if (std::any_of(list.begin(), list.end(), [&](const AssistSessionLogEntry& e) { return e.id == id; })) return false;
        list.push_back(AssistSessionLogEntry{id, requesterName, at, std::nullopt, std::nullopt, std::nullopt, {}});
        return true;
    });
}

void AssistSessionLogStore::recordActivity(const std::string& id, AssistSessionKind kind, BridgeDate at) {
    mutate([&](std::vector<AssistSessionLogEntry>& list) {
        auto found = std::find_if(list.begin(), list.end(), [&](const AssistSessionLogEntry& e) { return e.id == id; });
        if (found == list.end() || !found->isOpen()) return false;
        found->lastActivityAt = at;
        if (std::find(found->kinds.begin(), found->kinds.end(), kind) == found->kinds.end()) {
            found->kinds.push_back(kind);
            std::sort(found->kinds.begin(), found->kinds.end(),
                      [](AssistSessionKind a, AssistSessionKind b) { return rawValue(a) < rawValue(b); });
        }
        return true;
    });
}

void AssistSessionLogStore::recordClosed(const std::string& id, BridgeDate at) {
    mutate([&](std::vector<AssistSessionLogEntry>& list) {
        auto found = std::find_if(list.begin(), list.end(), [&](const AssistSessionLogEntry& e) { return e.id == id; });
        if (found == list.end() || !found->isOpen()) return false;
        found->closedAt = laterOf(found->openedAt, at);
        return true;
    });
}

void AssistSessionLogStore::closeSessions(const std::string& helperInstanceId, BridgeDate at) {
    const std::string prefix = helperInstanceId + ":";
    mutate([&](std::vector<AssistSessionLogEntry>& list) {
        bool changed = false;
        for (AssistSessionLogEntry& entry : list) {
            if (!entry.isOpen() || !entry.id.starts_with(prefix)) continue;
            entry.closedAt = laterOf(entry.openedAt, at);
            changed = true;
        }
        return changed;
    });
}

void AssistSessionLogStore::markOrphanedSessionsInterrupted(BridgeDate at) {
    mutate([&](std::vector<AssistSessionLogEntry>& list) {
        bool changed = false;
        for (AssistSessionLogEntry& entry : list) {
            if (!entry.isOpen()) continue;
            entry.interruptedAt = laterOf(entry.openedAt, at);
            changed = true;
        }
        return changed;
    });
}

}  // namespace vantle
