/*
 * Takes a request from raw bytes to a signed result in one pass, with each check placed ahead of
 * the step that depends on it. The key's descriptor and the caller text are judged first, then the
 * root key id is derived from the identity's public key and compared with the one the request
 * names. Only then are header and payload built and handed to the identity for signing. Digest,
 * time and receipt come last, so a failure at any earlier step throws before a result exists.
 */
#include "VantleInfrastructureProtocol/InfrastructureControlAuthorizer.h"

#include "VantleDocuments/AgentGrammar.h"
#include "VantleInfrastructureProtocol/ECDSAJOSESignature.h"
#include "VantleInfrastructureProtocol/InfrastructureControlError.h"
#include "VantleInfrastructureProtocol/InfrastructureControlRequest.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"

#include <chrono>

namespace vantle {

std::int64_t InfrastructureControlAuthorizer::currentTime() {
    // duration_cast truncates toward zero.
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::system().now().time_since_epoch()).count();
}

InfrastructureControlAuthorizationResult InfrastructureControlAuthorizer::authorize(ByteView requestBytes, bool includePublicKey) const {
    if (!identity) throw InfrastructureControlError::io("The infrastructure-control identity is unavailable");
    if (mode == InfrastructureControlAuthorizerMode::production) {
        InfrastructureControlIdentityPolicy::validateProduction(identity->descriptor());
    } else {
        // Outside production the common rules are not enough: a key that passes them but reports
        // another protection is still refused, so this mode cannot sign with a production key.
        InfrastructureControlIdentityPolicy::validateCommon(identity->descriptor());
        if (identity->descriptor().protection != InfrastructureControlIdentityProtection::syntheticTestKey)
            InfrastructureControlError::refuse("Synthetic authorization accepts only an explicit test key");
    }
    if (!AgentGrammar::isDisplayText(caller, 128)) InfrastructureControlError::refuse("Infrastructure authorization caller is invalid");

    const Bytes publicKey = identity->publicKeyX963Representation();
    InfrastructureControlPublicJWK jwk = infrastructureControlPublicJWK(publicKey);
    std::string rootKeyId = infrastructureControlKeyID(jwk);

    const InfrastructureControlRequest request = InfrastructureControlRequest::parse(requestBytes);
    // rootKeyId comes from the key itself, never from the request. A request written for another
    // root therefore stops here, before the identity is asked to sign.
    if (request.authorizationKeyId != rootKeyId)
        InfrastructureControlError::refuse("Authorization key id does not match the purpose-specific root");

    const Bytes header = CompactJWS::protectedHeader(rootKeyId, InfrastructureControlProfile::authorizationType);
    const Bytes payload = request.bundle.signedJSON().canonicalData();
    const std::string signingInput = CompactJWS::signingInput(header, payload);
    std::string jws = CompactJWS::sign(signingInput, publicKey, [&](ByteView input) { return identity->signAuthorization(input); });

    const Sha256Digest hash = Sha256::hash(viewOf(jws));
    std::string digest = Hex::encode(ByteView(hash.data(), hash.size()));
    // Read only once the signature is made and verified.
    const std::int64_t authorizedAt = now();

    InfrastructureControlAuthorizationResult result;
    if (includePublicKey) result.publicRoot = InfrastructureControlPublicRoot(rootKeyId, jwk, identity->descriptor().protection);
    result.receipt = InfrastructureControlAuthorizationReceipt(rootKeyId, request.bundle.generation, request.bundle.policyDigest, digest,
                                                               authorizedAt, caller);
    // The moves must stay last. The hash reads jws and the receipt copies digest; moving either
    // string earlier would leave the digest or the receipt wrong.
    result.authorization = std::move(jws);
    result.digest = std::move(digest);
    return result;
}

}  // namespace vantle
