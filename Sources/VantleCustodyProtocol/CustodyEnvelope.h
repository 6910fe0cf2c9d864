#pragma once

#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

enum class CustodyProcessDirection { mainToBroker, brokerToMain };

constexpr auto enumNames(CustodyProcessDirection) {
    return std::to_array<EnumName<CustodyProcessDirection>>({
        {CustodyProcessDirection::mainToBroker, "main-to-broker"},
        {CustodyProcessDirection::brokerToMain, "broker-to-main"},
    });
}
enum class CustodyMessageKind { request, response };

constexpr auto enumNames(CustodyMessageKind) {
    return std::to_array<EnumName<CustodyMessageKind>>({
        {CustodyMessageKind::request, "request"},
        {CustodyMessageKind::response, "response"},
    });
}

// One sealed message of a session. The first seven fields form the header, whose canonical form
// is the AES-GCM additional data, so none of them can be changed without failing authentication.
struct CustodyEnvelope {
    static constexpr std::string_view schema = "vantle.custody-envelope.v1";
    static constexpr std::size_t maximumPlaintextBytes = 6291456;
    static constexpr std::size_t maximumCanonicalBytes = 9437184;
    static constexpr std::size_t maximumHeaderBytes = 8192;
    static constexpr std::int64_t maximumSequence = 1000000;

    std::string schemaVersion{schema};
    std::string transactionId;
    std::string handshakeDigest;
    CustodyProcessDirection direction = CustodyProcessDirection::mainToBroker;
    std::int64_t sequence = 0;
    CustodyMessageKind kind = CustodyMessageKind::request;
    Bytes nonce;
    Bytes ciphertext;
    Bytes tag;

    // The schema, a valid transaction identifier and digest, a sequence of 0 to 1000000, a
    // 12-byte nonce, at most 6291456 bytes of ciphertext and a 16-byte tag.
    static bool valid(const CustodyEnvelope& envelope);

    Bytes canonicalData() const;
    static CustodyEnvelope decodeCanonical(ByteView bytes);
    // The canonical header, at most 8192 bytes: the additional data of the sealed box.
    Bytes authenticatedData() const;

    friend bool operator==(const CustodyEnvelope&, const CustodyEnvelope&) = default;
};

}  // namespace vantle
