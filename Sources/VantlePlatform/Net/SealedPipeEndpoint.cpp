/*
 * Draws a fresh key and nonce per object; privateKey_ must be declared first, since publicKey_
 * derives from it.
 */
#include "VantlePlatform/Net/SealedPipeEndpoint.h"

#include "VantlePlatform/Crypto/SecureRandom.h"

namespace vantle {

SealedPipeEndpoint::SealedPipeEndpoint()
    : privateKey_(P256KeyAgreementPrivateKey::generate()), publicKey_(privateKey_.publicKey().x963Representation()),
      nonce_(SecureRandom::bytes(nonceBytes)) {}

}  // namespace vantle
