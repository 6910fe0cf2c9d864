/*
 * Builds, checks, writes and reads a request for one operation on one record. Create, replace and
 * upsert carry a secret value and may carry metadata; the other operations carry neither, and
 * valid enforces this on construction, encoding and decoding alike. The encoded text contains the
 * value, so it is produced as SecretBytes. Decoding re-encodes the raw parts and compares them
 * with the input before it builds the request. After scrub, a request that carried a value can no
 * longer be encoded or cloned.
 */
#include "VantleCustodyProtocol/CustodyRequest.h"

#include "VantleCustodyProtocol/CustodyIdentifiers.h"
#include "VantleCustodyProtocol/CustodyMessageMembers.h"
#include "VantleCustodyProtocol/CustodyProtocolError.h"
#include "VantleCustodyProtocol/CustodyRecordDescriptor.h"

namespace vantle {

namespace {

using Case = CustodyProtocolError::Case;

// Presence is compared first, so b is dereferenced only when both hold a value; two absent values
// are equal.
bool sameSecret(const std::optional<SecretBytes>& a, const std::optional<SecretBytes>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || a->equals(*b);
}

// Shared by canonicalData and decodeCanonical, so a change to the layout changes both what is
// written and what is accepted. It validates nothing itself; the callers do.
SecretBytes encode(std::string_view schemaVersion, std::string_view requestId, CustodyOperation operation, std::string_view service,
                   std::string_view account, const std::optional<SecretBytes>& value, const std::optional<Bytes>& metadata) {
    return CustodyCanonicalJSON::secretDocument(
        [&](CustodyCanonicalJSON::Writer& writer) {
            writer.beginObject();
            if (metadata) {
                writer.key("metadata");
                writer.bytes(*metadata);
            }
            writer.key("operation");
            writer.text(rawValue(operation));
            writer.key("record");
            CustodyRecordID::write(writer, service, account);
            CustodyMessageMembers::writeClosing(writer, requestId, schemaVersion, value);
            writer.endObject();
        },
        CustodyRequest::maximumCanonicalBytes);
}

}  // namespace

CustodyRequest::CustodyRequest(std::string requestId, CustodyOperation operation, CustodyRecordID record, std::optional<SecretBytes> value,
                               std::optional<Bytes> metadata)
    : schemaVersion_(schema), requestId_(std::move(requestId)), operation_(operation), record_(std::move(record)), value_(std::move(value)),
      metadata_(std::move(metadata)) {
    // Checks the members, since the parameters have been moved from. When a constructor throws,
    // the object's own destructor does not run, so the value and metadata are wiped here before
    // the exception leaves.
    if (!CustodyIdentifiers::valid(requestId_, CustodyIdentifiers::requestPrefix) || !valid(operation_, value_, metadata_)) {
        scrub();
        throw CustodyProtocolError(Case::invalidDocument);
    }
}

// Copies the value explicitly and goes through the constructor, which validates again. Cloning a
// scrubbed create request therefore raises invalidDocument, because its value is gone.
CustodyRequest CustodyRequest::clone() const {
    std::optional<SecretBytes> value;
    if (value_) value = value_->clone();
    return CustodyRequest(requestId_, operation_, record_, std::move(value), metadata_);
}

std::string CustodyRequest::makeRequestId() { return CustodyIdentifiers::make(CustodyIdentifiers::requestPrefix); }

bool CustodyRequest::valid(CustodyOperation operation, const std::optional<SecretBytes>& value,
                           const std::optional<Bytes>& metadata) noexcept {
    switch (operation) {
    case CustodyOperation::create:
    case CustodyOperation::replace:
    case CustodyOperation::upsert:
        // The value must hold at least one byte and at most maximumValueBytes; an upsert with a
        // value and no metadata passes.
        return value && !value->empty() && value->size() <= maximumValueBytes && CustodyRecordDescriptor::validMetadata(metadata);
    case CustodyOperation::status:
    case CustodyOperation::list:
    case CustodyOperation::read:
    // Presence alone is refused: a read with an empty value is as invalid as one with a full
    // value.
    case CustodyOperation::delete_: return !value && !metadata;
    }
    // Reached only for a value outside the enumeration, which is refused.
    return false;
}

SecretBytes CustodyRequest::canonicalData() const {
    if (schemaVersion_ != schema || !CustodyIdentifiers::valid(requestId_, CustodyIdentifiers::requestPrefix) ||
        !valid(operation_, value_, metadata_)) {
        throw CustodyProtocolError(Case::invalidDocument);
    }
    return encode(schemaVersion_, requestId_, operation_, record_.service(), record_.account(), value_, metadata_);
}

CustodyRequest CustodyRequest::decodeCanonical(ByteView bytes) {
    CustodyCanonicalJSON::requireSize(bytes, maximumCanonicalBytes);
    const auto document = CustodyCanonicalJSON::parse(bytes);
    auto metadata = CustodyCanonicalJSON::optionalBytes(document, "metadata");
    const auto operation = fromRawValue<CustodyOperation>(CustodyCanonicalJSON::requireText(document, "operation"));
    // An unknown name gives no operation, and the re-encoding below dereferences it.
    if (!operation) throw CustodyProtocolError(Case::invalidDocument);
    const auto& record = CustodyCanonicalJSON::requireObject(document, "record");
    std::string account = CustodyCanonicalJSON::requireText(record, "account");
    std::string service = CustodyCanonicalJSON::requireText(record, "service");
    std::string requestId = CustodyCanonicalJSON::requireText(document, "requestId");
    std::string schemaVersion = CustodyCanonicalJSON::requireText(document, "schemaVersion");
    std::optional<SecretBytes> value;
    if (auto plain = CustodyCanonicalJSON::optionalBytes(document, "value")) value = SecretBytes::adopt(*plain);

    // Uses the parts exactly as read, before any check of their meaning, and must run before they
    // are moved into the request.
    const SecretBytes reencoded = encode(schemaVersion, requestId, *operation, service, account, value, metadata);
    CustodyCanonicalJSON::requireSame(reencoded.exposedView(), bytes);

    // Checking the service here makes a bad one raise invalidDocument. A bad account is left to
    // the CustodyRecordID constructor below and raises invalidRecord.
    if (schemaVersion != schema || !CustodyIdentifiers::valid(requestId, CustodyIdentifiers::requestPrefix) ||
        !valid(*operation, value, metadata) || !CustodyRecordID::validService(service)) {
        throw CustodyProtocolError(Case::invalidDocument);
    }
    CustodyRecordID id(std::move(service), std::move(account));
    return CustodyRequest(std::move(requestId), *operation, std::move(id), std::move(value), std::move(metadata));
}

// Overwrites the bytes before each reset, because afterwards the buffer can no longer be reached
// through the member. Request id, operation and record stay; a second call finds nothing to wipe.
void CustodyRequest::scrub() noexcept {
    if (value_) value_->wipe();
    value_.reset();
    if (metadata_) wipeBytes(*metadata_);
    metadata_.reset();
}

// Records compare by canonical equivalence, so differently spelled but equivalent accounts still
// match, while request ids and metadata must be identical.
bool operator==(const CustodyRequest& a, const CustodyRequest& b) {
    return a.schemaVersion_ == b.schemaVersion_ && a.requestId_ == b.requestId_ && a.operation_ == b.operation_ && a.record_ == b.record_ &&
           sameSecret(a.value_, b.value_) && a.metadata_ == b.metadata_;
}

}  // namespace vantle
