#pragma once

// The one way the assist stores read and write their JSON arrays: inside the checked folder, the
// bridge encoder's bytes, replaced whole.

#include "Vantle/Assist/AssistStoreFolder.h"
#include "Vantle/Assist/AssistTrustFolder.h"
#include "VantleDocuments/BridgeJSON.h"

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

}  // namespace vantle::AssistRecordFile
