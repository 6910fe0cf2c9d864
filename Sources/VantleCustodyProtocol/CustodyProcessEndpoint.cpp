/*
 * Generates one side's key pair and nonce on construction.
 */
#include "VantleCustodyProtocol/CustodyProcessEndpoint.h"

#include "VantleCustodyProtocol/CustodyRandom.h"

namespace vantle {

// The public key is derived from privateKey_, which must therefore be initialised first.
CustodyProcessEndpoint::CustodyProcessEndpoint()
    : privateKey_(P256KeyAgreementPrivateKey::generate()), publicKey_(privateKey_.publicKey().x963Representation()),
      nonce_(CustodyRandom::bytes(nonceBytes)) {}

}  // namespace vantle
