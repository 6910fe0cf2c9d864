#pragma once

// The one way the assist stores read and write their JSON arrays: inside the checked folder, the
// bridge encoder's bytes, replaced whole, and every change of a store a read, change and write
// under the store's lock (AssistStoreFileLock), so that no writer loses another's change.

#include "Vantle/Assist/AssistStoreFileLock.h"
#include "Vantle/Assist/AssistStoreFolder.h"
#include "Vantle/Assist/AssistTrustFolder.h"
#include "VantleDocuments/BridgeJSON.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace vantle::AssistRecordFile {

// An array of Record::decode rows; nothing when the file is absent. Decoding errors pass on.
template <class Record>
std::vector<Record> decode(const std::optional<Bytes>& bytes) {
    std::vector<Record> rows;
    if (!bytes) return rows;
    const nlohmann::json document = BridgeJSON::decode(ByteView(*bytes));
    if (!document.is_array()) throw DocumentError(DocumentError::Case::typeMismatch);
    for (const nlohmann::json& row : document) rows.push_back(Record::decode(row));
    return rows;
}

template <class Record>
std::vector<Record> load(const AssistTrustFolder::Open& folder, std::string_view name) {
    return decode<Record>(folder.read(name, AssistStoreFolder::maximumFileBytes));
}

template <class Record>
void persist(const AssistTrustFolder::Open& folder, std::string_view name, const std::vector<Record>& rows) {
    folder.write(name, BridgeJSON::encode(BridgeJSON::documentArray(rows)));
}

// The rows of the store's file, read under the store's lock `lockName`.
template <class Record>
std::vector<Record> loadLocked(const AssistTrustFolder::Open& folder, std::string_view lockName, std::string_view name) {
    return AssistStoreFileLock::withExclusiveLock(folder, lockName, [&] { return load<Record>(folder, name); });
}

// One change of the store's rows under its lock: `change` edits the rows as stored, and they are
// written back whole unless it answers false.
template <class Record, class Change>
void update(const AssistTrustFolder::Open& folder, std::string_view lockName, std::string_view name, Change&& change) {
    AssistStoreFileLock::withExclusiveLock(folder, lockName, [&] {
        std::vector<Record> rows = load<Record>(folder, name);
        if (change(rows)) persist(folder, name, rows);
    });
}

// The stored row of the same key (`key` of a row) replaced by `row`, or `row` added at the end.
template <class Record, class Key>
void replaceOrAdd(std::vector<Record>& rows, const Record& row, Key key) {
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const Record& stored) { return key(stored) == key(row); });
    if (found != rows.end())
        *found = row;
    else
        rows.push_back(row);
}

}  // namespace vantle::AssistRecordFile
