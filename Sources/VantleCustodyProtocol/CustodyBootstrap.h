#pragma once

#include "VantleCustodyProtocol/CustodyProcessEndpoint.h"
#include "VantlePlatform/Base/Bytes.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace vantle {

// The main process's opening document of a broker run, sent in the clear.
struct CustodyBootstrap {
    static constexpr std::string_view schema = "vantle.custody-bootstrap.v1";
    static constexpr std::size_t maximumCanonicalBytes = 4096;

    std::string schemaVersion{schema};
    std::string transactionId;
    Bytes mainPublicKey;
    Bytes mainNonce;

    CustodyBootstrap() = default;
    // Takes the endpoint's public key and nonce; raises invalidDocument unless the transaction
    // identifier is valid, the key 65 bytes and the nonce 32 bytes.
    CustodyBootstrap(std::string transactionId, const CustodyProcessEndpoint& mainEndpoint);

    // "ctx_" followed by the lower-case hex of 16 fresh random bytes.
    static std::string makeTransactionId();
    // The schema, the transaction identifier, a 65-byte key that is a P-256 point, a 32-byte nonce.
    static bool valid(const CustodyBootstrap& bootstrap);
    // A 65-byte key that is a P-256 point: the form of either side's key in the handshake.
    static bool validPublicKey(ByteView key);

    Bytes canonicalData() const;
    static CustodyBootstrap decodeCanonical(ByteView bytes);

    friend bool operator==(const CustodyBootstrap&, const CustodyBootstrap&) = default;
};

}  // namespace vantle
