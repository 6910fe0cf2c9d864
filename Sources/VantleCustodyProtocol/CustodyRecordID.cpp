/*
 * Validates the service and account that identify a record, converts them to and from canonical
 * JSON, and compares, orders and hashes them. Equality, record order and hash all treat
 * canonically equivalent Unicode spellings as the same key, and they must change together. The
 * stored texts keep the spelling they were given.
 */
#include "VantleCustodyProtocol/CustodyRecordID.h"

#include "VantleCustodyProtocol/CustodyProtocolError.h"
#include "VantlePlatform/Text/Unicode.h"

#include <functional>

namespace vantle {

namespace {
using Case = CustodyProtocolError::Case;
}

CustodyRecordID::CustodyRecordID(std::string service, std::string account) : service_(std::move(service)), account_(std::move(account)) {
    if (!validService(service_) || !validAccount(account_)) throw CustodyProtocolError(Case::invalidRecord);
}

bool CustodyRecordID::validLabel(std::string_view text, std::size_t maximumBytes) noexcept {
    // The limit counts bytes, not characters: 256 two-byte letters fill a 512-byte limit.
    if (text.empty() || text.size() > maximumBytes || !Unicode::isValidUTF8(text)) return false;
    // In well-formed UTF-8 the scalars below U+0020 and U+007F are exactly these single bytes.
    for (char c : text) {
        // Where char is signed, a lead byte such as 0xC3 is negative and would pass for a control
        // character without this cast.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

bool CustodyRecordID::validService(std::string_view service) noexcept {
    // The prefix is compared byte for byte and counts towards the 512 bytes.
    return (service.starts_with("brassfield.quillmark.") || service.starts_with("brassfield.vantle.")) &&
           validLabel(service, maximumServiceBytes);
}

bool CustodyRecordID::validAccount(std::string_view account) noexcept { return validLabel(account, maximumAccountBytes); }

void CustodyRecordID::write(CustodyCanonicalJSON::Writer& writer, std::string_view service, std::string_view account) {
    writer.beginObject();
    writer.key("account");
    writer.text(account);
    writer.key("service");
    writer.text(service);
    writer.endObject();
}

Bytes CustodyRecordID::canonicalMetadata() const {
    return CustodyCanonicalJSON::document([&](CustodyCanonicalJSON::Writer& writer) { write(writer); }, maximumMetadataFormBytes);
}

CustodyRecordID CustodyRecordID::decodeCanonicalMetadata(ByteView bytes) {
    CustodyCanonicalJSON::requireSize(bytes, maximumMetadataFormBytes);
    const auto document = CustodyCanonicalJSON::parse(bytes);
    std::string account = CustodyCanonicalJSON::requireText(document, "account");
    std::string service = CustodyCanonicalJSON::requireText(document, "service");
    // Compares before validation, while both texts are still whole; the constructor call below
    // moves them and raises invalidRecord if either is bad.
    CustodyCanonicalJSON::requireSame(
        CustodyCanonicalJSON::document([&](CustodyCanonicalJSON::Writer& writer) { write(writer, service, account); },
                                       maximumMetadataFormBytes),
        bytes);
    return CustodyRecordID(std::move(service), std::move(account));
}

bool operator==(const CustodyRecordID& a, const CustodyRecordID& b) {
    return Unicode::canonicallyEquivalent(a.service_, b.service_) && Unicode::canonicallyEquivalent(a.account_, b.account_);
}

std::strong_ordering compareRecordOrder(const CustodyRecordID& a, const CustodyRecordID& b) {
    const auto services = Unicode::compareNFCScalars(a.service(), b.service());
    // Accounts decide only between equivalent services.
    if (services != std::strong_ordering::equal) return services;
    return Unicode::compareNFCScalars(a.account(), b.account());
}

std::size_t CustodyRecordIDHash::operator()(const CustodyRecordID& record) const {
    // Equal keys must hash alike: an e with acute gives the same NFC text whether stored as U+00E9
    // or as e plus U+0301. The NUL, which no valid label contains, keeps "ab" with "c" apart from
    // "a" with "bc".
    return std::hash<std::string>()(Unicode::nfc(record.service()) + '\0' + Unicode::nfc(record.account()));
}

}  // namespace vantle
