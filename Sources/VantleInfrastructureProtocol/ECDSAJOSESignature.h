#pragma once

// ES256 signatures in their two forms. A signing key hands back ASN.1 DER (SEQUENCE of the two
// INTEGERs r and s), a JOSE signature carries r and s as 32 big-endian bytes each (IEEE P1363).
// The conversion accepts only the one minimal DER encoding of a signature whose r and s are
// P-256 scalars in [1, n-1]; s is not normalised, so a signature with s above n/2 passes
// unchanged. Beside it, the compact JWS that the authorizer builds around such a signature.

#include "VantleDocuments/StrictJSON.h"
#include "VantlePlatform/Base/Bytes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vantle {

namespace ECDSAJOSESignature {

// The order n of the P-256 base point, 32 big-endian bytes.
const std::array<std::uint8_t, 32>& p256Order() noexcept;

// r || s of a strict DER signature. Every refusal is InfrastructureControlError::invalid
// "ECDSA signature is not a strict P-256 DER signature", whatever rule failed.
Bytes p1363FromDER(ByteView der);

}  // namespace ECDSAJOSESignature

// The compact serialization of one JWS: base64url(header) "." base64url(payload) "."
// base64url(signature), the header and payload their canonical strict JSON.
namespace CompactJWS {

// The canonical bytes of {"alg":"ES256","kid":<kid>,"typ":<type>}.
Bytes protectedHeader(std::string_view keyId, std::string_view type);
// base64url(header) "." base64url(payload).
std::string signingInput(ByteView header, ByteView payload);

// Signs the signing input through `signDER` (DER out), converts the signature and verifies it
// against the 65-byte X9.63 public key before anything leaves: the platform's key and signature
// errors pass through, a signature that does not verify is refused with
// "Infrastructure authorization signature did not self-verify". Returns the compact JWS.
std::string sign(std::string_view signingInput, ByteView publicKeyX963, const std::function<Bytes(ByteView)>& signDER);

}  // namespace CompactJWS

}  // namespace vantle
