#include "VantleCustodyProtocol/CustodyDigest.h"

#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"

#include <algorithm>

namespace vantle::CustodyDigest {

std::string sha256(ByteView bytes) { return Hex::encode(Sha256::hash(bytes)); }

bool valid(std::string_view text) noexcept {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace vantle::CustodyDigest
