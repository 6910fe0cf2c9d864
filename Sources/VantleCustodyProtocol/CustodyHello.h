#pragma once

#include "VantleCustodyProtocol/CustodyBootstrap.h"
#include "VantleCustodyProtocol/CustodyProcessEndpoint.h"
#include "VantlePlatform/Base/Bytes.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace vantle {

// The broker's answer to a bootstrap, sent in the clear: it echoes the main side's key and nonce,
// adds its own, and binds itself to the exact bootstrap bytes by their digest.
struct CustodyHello {
    static constexpr std::string_view schema = "vantle.custody-hello.v1";
    static constexpr std::size_t maximumCanonicalBytes = 8192;

    std::string schemaVersion{schema};
    std::string transactionId;
    Bytes mainPublicKey;
    Bytes brokerPublicKey;
    Bytes mainNonce;
    Bytes brokerNonce;
    std::string bootstrapDigest;

    CustodyHello() = default;
    // Errors of the bootstrap's canonical encoding pass through.
    CustodyHello(const CustodyBootstrap& bootstrap, const CustodyProcessEndpoint& brokerEndpoint);

    static bool valid(const CustodyHello& hello);

    Bytes canonicalData() const;
    // Decodes and then requires the hello to be valid and bound to expectedBootstrap; any failure
    // after decoding is wrongBinding.
    static CustodyHello decodeCanonical(ByteView bytes, const CustodyBootstrap& expectedBootstrap);

    friend bool operator==(const CustodyHello&, const CustodyHello&) = default;
};

}  // namespace vantle
