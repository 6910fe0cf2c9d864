#pragma once

// The property every payload decoder of the recovery channel keeps: a document is refused only
// with the strict reader's own sentence (carried by RecoveryContractError) or as an invalid
// recovery process message, and a document that is read is exactly the canonical bytes of what
// was read, so encoding it again gives back the input.

#include "FuzzCheck.h"

#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryProtocol/RecoveryContractError.h"
#include "VantleRecoveryChannel/RecoveryProcessChannelError.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vantle::fuzz {

inline ByteView encodedView(const Bytes& bytes) { return ByteView(bytes.data(), bytes.size()); }
inline ByteView encodedView(const SecretBytes& bytes) { return bytes.exposedView(); }

template <class Payload>
void checkRecoveryPayload(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    try {
        const Payload payload = Payload::decodeCanonical(input);
        const auto encoded = payload.canonicalData();
        const ByteView view = encodedView(encoded);
        require(std::equal(view.begin(), view.end(), input.begin(), input.end()), "a payload that is read is its own canonical form");
        require(Payload::decodeCanonical(view) == payload, "a payload reads back equal");
    } catch (const RecoveryProcessChannelError& error) {
        require(error.kind() == RecoveryProcessChannelError::Case::invalidDocument, "a payload is refused as an invalid message");
        require(says(error.what(), "The recovery process message is invalid"), "invalidDocument carries its sentence");
    } catch (const RecoveryContractError& error) {
        require(error.kind() == RecoveryContractError::Case::invalid && !error.message().empty(),
                "the strict reader's refusal carries its sentence");
    }
}

}  // namespace vantle::fuzz
