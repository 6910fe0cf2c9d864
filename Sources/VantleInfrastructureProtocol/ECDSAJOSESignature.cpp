#include "VantleInfrastructureProtocol/ECDSAJOSESignature.h"

#include "VantleInfrastructureProtocol/InfrastructureControlError.h"
#include "VantleInfrastructureProtocol/InfrastructureControlIdentity.h"
#include "VantleInfrastructureProtocol/InfrastructureControlPublicRoot.h"
#include "VantlePlatform/Crypto/P256.h"

#include <algorithm>
#include <cstddef>

namespace vantle {

namespace {

[[noreturn]] void refuseDER() { InfrastructureControlError::refuse("ECDSA signature is not a strict P-256 DER signature"); }

// A DER definite length in its minimal form: short below 128, else one or two length bytes
// without a leading zero.
std::size_t readDERLength(ByteView bytes, std::size_t& position) {
    if (position >= bytes.size()) refuseDER();
    const std::uint8_t first = bytes[position++];
    if (first < 0x80) return first;
    const std::size_t count = first & 0x7F;
    if (count != 1 && count != 2) refuseDER();
    if (bytes.size() - position < count) refuseDER();
    if (bytes[position] == 0x00) refuseDER();
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | bytes[position++];
    if (length < 128) refuseDER();
    return length;
}

// One INTEGER that is a P-256 scalar in [1, n-1], as exactly 32 bytes.
std::array<std::uint8_t, 32> readDERScalar(ByteView bytes, std::size_t& position) {
    if (position >= bytes.size() || bytes[position] != 0x02) refuseDER();
    ++position;
    const std::size_t length = readDERLength(bytes, position);
    if (length == 0 || bytes.size() - position < length) refuseDER();
    ByteView scalar = bytes.subspan(position, length);
    position += length;
    if (scalar[0] & 0x80) refuseDER();
    if (scalar.size() >= 2 && scalar[0] == 0x00) {
        // The zero byte is there only to keep an integer with its top bit set positive.
        if (!(scalar[1] & 0x80)) refuseDER();
        scalar = scalar.subspan(1);
    }
    if (scalar.size() > 32) refuseDER();
    if (std::all_of(scalar.begin(), scalar.end(), [](std::uint8_t b) { return b == 0; })) refuseDER();
    std::array<std::uint8_t, 32> padded{};
    std::copy(scalar.begin(), scalar.end(), padded.begin() + static_cast<std::ptrdiff_t>(32 - scalar.size()));
    const auto& order = ECDSAJOSESignature::p256Order();
    if (!std::lexicographical_compare(padded.begin(), padded.end(), order.begin(), order.end())) refuseDER();
    return padded;
}

}  // namespace

namespace ECDSAJOSESignature {

const std::array<std::uint8_t, 32>& p256Order() noexcept {
    // A constant, so its initialisation is the language's thread-safe one.
    static constexpr std::array<std::uint8_t, 32> order = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                                                           0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
    return order;
}

Bytes p1363FromDER(ByteView der) {
    if (der.empty() || der[0] != 0x30) refuseDER();
    std::size_t position = 1;
    const std::size_t length = readDERLength(der, position);
    if (length != der.size() - position) refuseDER();
    const auto r = readDERScalar(der, position);
    const auto s = readDERScalar(der, position);
    if (position != der.size()) refuseDER();
    Bytes signature(64);
    std::copy(r.begin(), r.end(), signature.begin());
    std::copy(s.begin(), s.end(), signature.begin() + 32);
    return signature;
}

}  // namespace ECDSAJOSESignature

namespace CompactJWS {

Bytes protectedHeader(std::string_view keyId, std::string_view type) {
    return StrictJSONValue(StrictJSONObject{{"alg", StrictJSONValue(InfrastructureControlProfile::algorithm)},
                                            {"kid", StrictJSONValue(keyId)},
                                            {"typ", StrictJSONValue(type)}})
        .canonicalData();
}

std::string signingInput(ByteView header, ByteView payload) {
    return InfrastructureControlBase64URL::encode(header) + "." + InfrastructureControlBase64URL::encode(payload);
}

std::string sign(std::string_view signingInput, ByteView publicKeyX963, const std::function<Bytes(ByteView)>& signDER) {
    const ByteView input = viewOf(signingInput);
    const Bytes der = signDER(input);
    const Bytes signature = ECDSAJOSESignature::p1363FromDER(der);
    const P256PublicKey key = P256PublicKey::fromX963(publicKeyX963);
    if (!key.isValidRawSignature(signature, input))
        InfrastructureControlError::refuse("Infrastructure authorization signature did not self-verify");
    return std::string(signingInput) + "." + InfrastructureControlBase64URL::encode(signature);
}

}  // namespace CompactJWS

}  // namespace vantle
