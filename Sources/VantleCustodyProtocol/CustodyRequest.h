#pragma once

#include "VantleCustodyProtocol/CustodyOperation.h"
#include "VantleCustodyProtocol/CustodyRecordID.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// One request to the broker. The value is a secret: it lives in SecretBytes and scrub() wipes it
// (and the metadata) as soon as it has been handed on. Copies are explicit (clone()).
class CustodyRequest {
public:
    static constexpr std::string_view schema = "vantle.custody-request.v1";
    static constexpr std::size_t maximumValueBytes = 4194304;
    static constexpr std::size_t maximumCanonicalBytes = 6291456;

    // Raises invalidDocument unless the request identifier is "req_" + 32 lower-case hex digits
    // and the operation rule holds (valid()).
    CustodyRequest(std::string requestId, CustodyOperation operation, CustodyRecordID record,
                   std::optional<SecretBytes> value = std::nullopt, std::optional<Bytes> metadata = std::nullopt);

    CustodyRequest(CustodyRequest&&) noexcept = default;
    CustodyRequest& operator=(CustodyRequest&&) noexcept = default;
    ~CustodyRequest() { scrub(); }
    CustodyRequest clone() const;

    static std::string makeRequestId();
    // create, replace and upsert carry a value of 1 to 4194304 bytes and optional metadata of 1 to
    // 4096 bytes; status, list, read and delete carry neither.
    static bool valid(CustodyOperation operation, const std::optional<SecretBytes>& value, const std::optional<Bytes>& metadata) noexcept;

    const std::string& schemaVersion() const noexcept { return schemaVersion_; }
    const std::string& requestId() const noexcept { return requestId_; }
    CustodyOperation operation() const noexcept { return operation_; }
    const CustodyRecordID& record() const noexcept { return record_; }
    std::optional<SecretBytes>& value() noexcept { return value_; }
    const std::optional<SecretBytes>& value() const noexcept { return value_; }
    std::optional<Bytes>& metadata() noexcept { return metadata_; }
    const std::optional<Bytes>& metadata() const noexcept { return metadata_; }

    // The canonical bytes. They hold the value in base64, so they come as SecretBytes.
    SecretBytes canonicalData() const;
    static CustodyRequest decodeCanonical(ByteView bytes);

    // Overwrites the value and the metadata with zeros and makes both absent.
    void scrub() noexcept;

    friend bool operator==(const CustodyRequest& a, const CustodyRequest& b);

private:
    std::string schemaVersion_;
    std::string requestId_;
    CustodyOperation operation_;
    CustodyRecordID record_;
    std::optional<SecretBytes> value_;
    std::optional<Bytes> metadata_;
};

}  // namespace vantle
