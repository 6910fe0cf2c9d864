/*
 * Holds an ordered list of record descriptors and converts it to and from canonical JSON. Decoding
 * works in stages: parse into raw records, re-encode and compare with the input, check the schema,
 * then build validated identifiers, descriptors and finally the list. The constructor and
 * canonicalData share validRecords, so a list that breaks the rules can be neither built nor
 * written.
 */
#include "VantleCustodyProtocol/CustodyRecordList.h"

#include "VantleCustodyProtocol/CustodyProtocolError.h"

#include <algorithm>
#include <unordered_set>

namespace vantle {

namespace {

using Case = CustodyProtocolError::Case;

// A parsed record before validation; it keeps the texts as read so that the re-encoding can be
// compared with the input.
struct RawRecord {
    std::string service;
    std::string account;
    std::optional<Bytes> metadata;
};

// Writes the records in the order given and leaves the form of each to the callback, so validated
// descriptors and raw records share one layout.
template <class Records, class Write>
Bytes encode(std::string_view schemaVersion, const Records& records, Write&& writeRecord) {
    return CustodyCanonicalJSON::document(
        [&](CustodyCanonicalJSON::Writer& writer) {
            writer.beginObject();
            writer.key("records");
            writer.beginArray();
            for (const auto& record : records) writeRecord(writer, record);
            writer.endArray();
            writer.key("schemaVersion");
            writer.text(schemaVersion);
            writer.endObject();
        },
        CustodyRecordList::maximumCanonicalBytes);
}

}  // namespace

CustodyRecordList::CustodyRecordList(std::vector<CustodyRecordDescriptor> records) : schemaVersion_(schema), records_(std::move(records)) {
    if (!validRecords(records_)) throw CustodyProtocolError(Case::invalidDocument);
}

bool CustodyRecordList::validRecords(const std::vector<CustodyRecordDescriptor>& records) {
    if (records.size() > maximumRecords) return false;
    // Sorted and strictly increasing: canonically equal identifiers compare equal in record
    // order, so a repeat shows up as two neighbours that are not in increasing order.
    std::vector<const CustodyRecordDescriptor*> sorted;
    sorted.reserve(records.size());
    for (const auto& record : records) sorted.push_back(&record);
    // Sorts pointers, so the records stay in place and their addresses show the order. For B, A
    // the sorted list starts with the address of records[1], and the loop below returns false. The
    // sort is stable, so two equivalent identifiers keep their places and pass that loop.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto* a, const auto* b) { return compareRecordOrder(a->record(), b->record()) < 0; });
    for (std::size_t i = 0; i < records.size(); ++i)
        if (sorted[i] != &records[i]) return false;
    // Catches the repeats: two equivalent identifiers leave one entry in the set against two
    // records. It relies on the hash and equality agreeing on equivalent spellings.
    std::unordered_set<CustodyRecordID, CustodyRecordIDHash> identifiers;
    for (const auto& record : records) identifiers.insert(record.record());
    return identifiers.size() == records.size();
}

Bytes CustodyRecordList::canonicalData() const {
    if (schemaVersion_ != schema || !validRecords(records_)) throw CustodyProtocolError(Case::invalidDocument);
    return encode(schemaVersion_, records_, [](auto& writer, const CustodyRecordDescriptor& record) { record.write(writer); });
}

CustodyRecordList CustodyRecordList::decodeCanonical(ByteView bytes) {
    CustodyCanonicalJSON::requireSize(bytes, maximumCanonicalBytes);
    const auto document = CustodyCanonicalJSON::parse(bytes);
    const auto& items = CustodyCanonicalJSON::requireArray(document, "records");
    std::vector<RawRecord> raw;
    raw.reserve(items.items.size());
    for (const auto& item : items.items) {
        // The member lookups below treat the item as an object, so any other type is refused
        // first.
        if (item.type != CustodyCanonicalJSON::Value::Type::object) throw CustodyProtocolError(Case::invalidDocument);
        RawRecord record;
        record.metadata = CustodyCanonicalJSON::optionalBytes(item, "metadata");
        const auto& id = CustodyCanonicalJSON::requireObject(item, "record");
        record.account = CustodyCanonicalJSON::requireText(id, "account");
        record.service = CustodyCanonicalJSON::requireText(id, "service");
        raw.push_back(std::move(record));
    }
    const std::string schemaVersion = CustodyCanonicalJSON::requireText(document, "schemaVersion");
    // Writes back the version that was read, not the constant, so this comparison judges only the
    // form and the schema is judged separately after it.
    const Bytes reencoded = encode(schemaVersion, raw, [](auto& writer, const RawRecord& record) {
        CustodyRecordDescriptor::write(writer, record.service, record.account, record.metadata);
    });
    CustodyCanonicalJSON::requireSame(reencoded, bytes);
    // The broker always writes the constant; a list of another schema is not one this build reads.
    if (schemaVersion != schema) throw CustodyProtocolError(Case::invalidDocument);

    std::vector<CustodyRecordDescriptor> records;
    records.reserve(raw.size());
    for (auto& record : raw) {
        // Raises invalidRecord for a bad identifier. The moves are allowed because the comparison
        // above is done with the raw texts.
        CustodyRecordID id(std::move(record.service), std::move(record.account));
        records.emplace_back(std::move(id), std::move(record.metadata));
    }
    // Count, order and uniqueness are checked here; records that arrive out of order are refused,
    // not sorted.
    return CustodyRecordList(std::move(records));
}

}  // namespace vantle
