/*
 * Compares byte strings with CRYPTO_memcmp, so the time taken does not show where they differ.
 */
#include "VantlePlatform/Crypto/ConstantTime.h"

#include <openssl/crypto.h>

namespace vantle {

bool constantTimeEquals(ByteView a, ByteView b) noexcept {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vantle
