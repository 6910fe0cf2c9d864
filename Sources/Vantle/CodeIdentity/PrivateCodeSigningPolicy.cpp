/*
 * Loads the signing policy from given bytes or from the bundle's own resource, with both ways
 * ending in the same decoder.
 */
#include "Vantle/CodeIdentity/PrivateCodeSigningPolicy.h"

#include "VantlePlatform/Files/BundleResources.h"

#include <string>

namespace vantle {

PrivateCodeSigningPolicy PrivateCodeSigningPolicy::decode(ByteView bytes) {
    PrivateCodeSigningPolicy policy;
    // The shared decoder returns the base type, so its result is assigned to the base part of this
    // policy.
    static_cast<CodeSigningPolicyDocument&>(policy) = CodeSigningPolicyDocument::decode(bytes);
    return policy;
}

PrivateCodeSigningPolicy PrivateCodeSigningPolicy::ofThisBundle() {
    const auto bytes = BundleResources::read(std::string(resourceName) + "." + std::string(resourceExtension));
    if (!bytes) throw PrivateCodeSigningPolicyError(PrivateCodeSigningPolicyError::Case::unavailable);
    return decode(*bytes);
}

}  // namespace vantle
