#include "Vantle/CodeIdentity/PrivateCodeSigningPolicy.h"

namespace vantle {

PrivateCodeSigningPolicy PrivateCodeSigningPolicy::decode(ByteView bytes) {
    PrivateCodeSigningPolicy policy;
    static_cast<CodeSigningPolicyDocument&>(policy) = CodeSigningPolicyDocument::decode(bytes);
    return policy;
}

}  // namespace vantle
