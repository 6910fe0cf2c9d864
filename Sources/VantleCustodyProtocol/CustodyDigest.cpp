/*
 * Hashes bytes to lower-case SHA-256 hex and checks that text has that form, without checking what
 * it was computed from.
 */
#include "VantleCustodyProtocol/CustodyDigest.h"

#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"

namespace vantle::CustodyDigest {

std::string sha256(ByteView bytes) { return Hex::encode(Sha256::hash(bytes)); }

bool valid(std::string_view text) noexcept { return Hex::isLowerDigest(text); }

}  // namespace vantle::CustodyDigest
