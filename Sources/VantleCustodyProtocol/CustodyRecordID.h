#pragma once

#include "VantleCustodyProtocol/CustodyCanonicalJSON.h"
#include "VantlePlatform/Base/Bytes.h"

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

namespace vantle {

// The key of one custody record. One made through the constructor always holds a valid service
// (prefix "brassfield.quillmark." or "brassfield.vantle.") and a valid account.
class CustodyRecordID {
public:
    static constexpr std::size_t maximumServiceBytes = 512;
    static constexpr std::size_t maximumAccountBytes = 1024;
    static constexpr std::size_t maximumMetadataFormBytes = 2048;

    // Raises invalidRecord unless the service and the account are valid.
    CustodyRecordID(std::string service, std::string account);

    const std::string& service() const noexcept { return service_; }
    const std::string& account() const noexcept { return account_; }

    // A label: not empty, at most `maximumBytes` of well-formed UTF-8, no scalar below U+0020 and
    // no U+007F.
    static bool validLabel(std::string_view text, std::size_t maximumBytes) noexcept;
    static bool validService(std::string_view service) noexcept;
    static bool validAccount(std::string_view account) noexcept;

    // {"account":…,"service":…}, at most 2048 bytes (oversized).
    Bytes canonicalMetadata() const;
    static CustodyRecordID decodeCanonicalMetadata(ByteView bytes);

    // The nested object form, shared by the documents that hold a record identifier.
    static void write(CustodyCanonicalJSON::Writer& writer, std::string_view service, std::string_view account);
    void write(CustodyCanonicalJSON::Writer& writer) const { write(writer, service_, account_); }

    // Equality by canonical equivalence of both texts.
    friend bool operator==(const CustodyRecordID& a, const CustodyRecordID& b);

private:
    std::string service_;
    std::string account_;
};

// Record order: services, then accounts, each by the Unicode scalars of its NFC form.
std::strong_ordering compareRecordOrder(const CustodyRecordID& a, const CustodyRecordID& b);

struct CustodyRecordIDHash {
    std::size_t operator()(const CustodyRecordID& record) const;
};

}  // namespace vantle
