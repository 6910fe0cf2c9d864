/*
 * Draws random seeds and derives public keys from them through OpenSSL's raw-key calls; nothing is
 * cached, so each publicKey call builds the key again.
 */
#include "VantlePlatform/Crypto/Ed25519.h"

#include "VantlePlatform/Crypto/OpenSSLSupport.h"
#include "VantlePlatform/Crypto/SecureRandom.h"

#include <openssl/evp.h>

namespace vantle::Ed25519 {

namespace {
using namespace OpenSSLSupport;
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
}  // namespace

SecretBytes randomSeed() { return SecureRandom::secretBytes(seedSize); }

Bytes publicKey(const SecretBytes& seed) {
    if (seed.size() != seedSize) fail(CryptoError::Case::invalidKeyLength);
    const Key key(EVP_PKEY_new_raw_private_key_ex(nullptr, "ED25519", nullptr, seed.data(), seed.size()));
    if (!key) fail(CryptoError::Case::invalidPrivateKey);
    Bytes result(publicKeySize);
    // Goes in as the buffer's capacity and comes back as the number of bytes written, hence the
    // check after the call.
    std::size_t length = result.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), result.data(), &length) != 1 || length != publicKeySize) internalFailure();
    return result;
}

}  // namespace vantle::Ed25519
