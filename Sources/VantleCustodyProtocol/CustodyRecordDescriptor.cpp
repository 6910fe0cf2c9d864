/*
 * Checks a record identifier's optional metadata and converts the pair to and from canonical JSON.
 * The static write takes raw texts, so decodeCanonical can re-encode what it parsed and compare
 * that with the input before it builds a validated object.
 */
#include "VantleCustodyProtocol/CustodyRecordDescriptor.h"

#include "VantleCustodyProtocol/CustodyProtocolError.h"

namespace vantle {

namespace {
using Case = CustodyProtocolError::Case;
}

CustodyRecordDescriptor::CustodyRecordDescriptor(CustodyRecordID record, std::optional<Bytes> metadata)
    : record_(std::move(record)), metadata_(std::move(metadata)) {
    if (!validMetadata(metadata_)) throw CustodyProtocolError(Case::invalidDocument);
}

bool CustodyRecordDescriptor::validMetadata(const std::optional<Bytes>& metadata) noexcept {
    // Absent metadata passes, present but empty fails; 4096 bytes pass and 4097 fail.
    return !metadata || (!metadata->empty() && metadata->size() <= maximumMetadataBytes);
}

void CustodyRecordDescriptor::write(CustodyCanonicalJSON::Writer& writer, std::string_view service, std::string_view account,
                                    const std::optional<Bytes>& metadata) {
    writer.beginObject();
    // Absent metadata leaves the key out altogether, so input that spells absence another way does
    // not match its re-encoding.
    if (metadata) {
        writer.key("metadata");
        writer.bytes(*metadata);
    }
    writer.key("record");
    CustodyRecordID::write(writer, service, account);
    writer.endObject();
}

Bytes CustodyRecordDescriptor::canonicalData() const {
    if (!validMetadata(metadata_)) throw CustodyProtocolError(Case::invalidDocument);
    return CustodyCanonicalJSON::document([&](CustodyCanonicalJSON::Writer& writer) { write(writer); }, maximumCanonicalBytes);
}

CustodyRecordDescriptor CustodyRecordDescriptor::decodeCanonical(ByteView bytes) {
    CustodyCanonicalJSON::requireSize(bytes, maximumCanonicalBytes);
    const auto document = CustodyCanonicalJSON::parse(bytes);
    auto metadata = CustodyCanonicalJSON::optionalBytes(document, "metadata");
    const auto& record = CustodyCanonicalJSON::requireObject(document, "record");
    std::string account = CustodyCanonicalJSON::requireText(record, "account");
    std::string service = CustodyCanonicalJSON::requireText(record, "service");
    // Refuses other spellings of the same content, such as reordered keys. It must come before the
    // moves below, which empty the texts.
    CustodyCanonicalJSON::requireSame(
        CustodyCanonicalJSON::document([&](CustodyCanonicalJSON::Writer& writer) { write(writer, service, account, metadata); },
                                       maximumCanonicalBytes),
        bytes);
    // A bad service or account raises invalidRecord here, unlike bad metadata, which raises
    // invalidDocument.
    CustodyRecordID id(std::move(service), std::move(account));
    return CustodyRecordDescriptor(std::move(id), std::move(metadata));
}

}  // namespace vantle
