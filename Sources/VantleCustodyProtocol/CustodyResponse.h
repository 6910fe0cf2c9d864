#pragma once

#include "VantleCustodyProtocol/CustodyOutcome.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// The broker's answer. found carries the record's value, listed the canonical bytes of a record
// list; no other outcome carries a value. The value is a secret, wiped by scrub().
class CustodyResponse {
public:
    static constexpr std::string_view schema = "vantle.custody-response.v1";
    static constexpr std::size_t maximumValueBytes = 4194304;
    static constexpr std::size_t maximumCanonicalBytes = 6291456;

    // Raises invalidDocument unless the request identifier is valid and the outcome rule holds.
    CustodyResponse(std::string requestId, CustodyOutcome outcome, std::optional<SecretBytes> value = std::nullopt);

    CustodyResponse(CustodyResponse&&) noexcept = default;
    CustodyResponse& operator=(CustodyResponse&&) noexcept = default;
    ~CustodyResponse() { scrub(); }
    CustodyResponse clone() const;

    static bool valid(CustodyOutcome outcome, const std::optional<SecretBytes>& value) noexcept;

    const std::string& schemaVersion() const noexcept { return schemaVersion_; }
    const std::string& requestId() const noexcept { return requestId_; }
    CustodyOutcome outcome() const noexcept { return outcome_; }
    std::optional<SecretBytes>& value() noexcept { return value_; }
    const std::optional<SecretBytes>& value() const noexcept { return value_; }

    // The canonical bytes; they hold the value in base64, so they come as SecretBytes.
    SecretBytes canonicalData() const;
    static CustodyResponse decodeCanonical(ByteView bytes);

    void scrub() noexcept;

    friend bool operator==(const CustodyResponse& a, const CustodyResponse& b);

private:
    std::string schemaVersion_;
    std::string requestId_;
    CustodyOutcome outcome_;
    std::optional<SecretBytes> value_;
};

}  // namespace vantle
