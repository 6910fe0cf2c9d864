/*
 * Builds and checks the broker's answer and converts it to and from its canonical JSON bytes. One
 * rule ties the outcome to the presence of a value; the constructor, the encoder and the decoder
 * all apply it. Both directions share one encoding function: writing returns its output, and
 * reading runs it again to compare the result with the received bytes.
 */
#include "VantleCustodyProtocol/CustodyResponse.h"

#include "VantleCustodyProtocol/CustodyCanonicalJSON.h"
#include "VantleCustodyProtocol/CustodyIdentifiers.h"
#include "VantleCustodyProtocol/CustodyMessageMembers.h"
#include "VantleCustodyProtocol/CustodyProtocolError.h"

#include <algorithm>

namespace vantle {

namespace {

using Case = CustodyProtocolError::Case;

// Takes loose fields rather than a response, so that decodeCanonical can re-encode what it read
// before those fields have passed the validity rule.
SecretBytes encode(std::string_view schemaVersion, std::string_view requestId, CustodyOutcome outcome,
                   const std::optional<SecretBytes>& value) {
    return CustodyCanonicalJSON::secretDocument(
        [&](CustodyCanonicalJSON::Writer& writer) {
            writer.beginObject();
            writer.key("outcome");
            writer.text(rawValue(outcome));
            CustodyMessageMembers::writeClosing(writer, requestId, schemaVersion, value);
            writer.endObject();
        },
        CustodyResponse::maximumCanonicalBytes);
}

}  // namespace

CustodyResponse::CustodyResponse(std::string requestId, CustodyOutcome outcome, std::optional<SecretBytes> value)
    : schemaVersion_(schema), requestId_(std::move(requestId)), outcome_(outcome), value_(std::move(value)) {
    if (!CustodyIdentifiers::valid(requestId_, CustodyIdentifiers::requestPrefix) || !valid(outcome_, value_)) {
        // The destructor does not run for an object whose constructor throws, so the value is
        // wiped here by hand.
        scrub();
        throw CustodyProtocolError(Case::invalidDocument);
    }
}

// Goes through the checking constructor again: cloning a found response after scrub() throws
// invalidDocument, because its value is gone.
CustodyResponse CustodyResponse::clone() const {
    std::optional<SecretBytes> value;
    if (value_) value = value_->clone();
    return CustodyResponse(requestId_, outcome_, std::move(value));
}

bool CustodyResponse::valid(CustodyOutcome outcome, const std::optional<SecretBytes>& value) noexcept {
    // For these two outcomes 0 bytes fail, 1 and 4194304 pass, and 4194305 fail.
    if (outcome == CustodyOutcome::listed || outcome == CustodyOutcome::found) {
        return value && !value->empty() && value->size() <= maximumValueBytes;
    }
    return !value;
}

SecretBytes CustodyResponse::canonicalData() const {
    // Checked again because the mutable value() accessor and scrub() can break the rule after
    // construction.
    if (schemaVersion_ != schema || !CustodyIdentifiers::valid(requestId_, CustodyIdentifiers::requestPrefix) || !valid(outcome_, value_)) {
        throw CustodyProtocolError(Case::invalidDocument);
    }
    return encode(schemaVersion_, requestId_, outcome_, value_);
}

CustodyResponse CustodyResponse::decodeCanonical(ByteView bytes) {
    CustodyCanonicalJSON::requireSize(bytes, maximumCanonicalBytes);
    const auto document = CustodyCanonicalJSON::parse(bytes);
    const auto outcome = fromRawValue<CustodyOutcome>(CustodyCanonicalJSON::requireText(document, "outcome"));
    if (!outcome) throw CustodyProtocolError(Case::invalidDocument);
    std::string requestId = CustodyCanonicalJSON::requireText(document, "requestId");
    std::string schemaVersion = CustodyCanonicalJSON::requireText(document, "schemaVersion");
    std::optional<SecretBytes> value;
    if (auto plain = CustodyCanonicalJSON::optionalBytes(document, "value")) value = SecretBytes::adopt(*plain);

    const SecretBytes reencoded = encode(schemaVersion, requestId, *outcome, value);
    // Text that parses but is spelled differently, say with its members in another order,
    // re-encodes to other bytes and is refused.
    if (!reencoded.equals(bytes)) throw CustodyProtocolError(Case::invalidDocument);

    if (schemaVersion != schema || !CustodyIdentifiers::valid(requestId, CustodyIdentifiers::requestPrefix) || !valid(*outcome, value)) {
        throw CustodyProtocolError(Case::invalidDocument);
    }
    return CustodyResponse(std::move(requestId), *outcome, std::move(value));
}

void CustodyResponse::scrub() noexcept {
    // The wipe must come before the reset, which leaves no value to reach.
    if (value_) value_->wipe();
    value_.reset();
}

bool operator==(const CustodyResponse& a, const CustodyResponse& b) {
    const bool sameValue = a.value_.has_value() == b.value_.has_value() && (!a.value_ || a.value_->equals(*b.value_));
    return a.schemaVersion_ == b.schemaVersion_ && a.requestId_ == b.requestId_ && a.outcome_ == b.outcome_ && sameValue;
}

}  // namespace vantle
