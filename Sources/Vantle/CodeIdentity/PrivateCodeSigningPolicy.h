#pragma once

// The private code-signing policy: the trusted signing leaves and the five code components of
// the bundle. Its rules live in the platform's policy document, so that the custody broker and
// the command-line tool, which do not link the app core, decode it the same way.

#include "VantlePlatform/Base/Bytes.h"
#include "VantleCodeSigning/CodeSigningPolicyDocument.h"
#include "VantlePlatform/PrivateCodeSigningPolicyError.h"

namespace vantle {

struct PrivateCodeSigningPolicy : CodeSigningPolicyDocument {
    using TrustedLeaf = CodeSigningLeafPin;
    using Component = CodeComponentContract;

    static constexpr std::string_view resourceName = "private-code-signing-policy";
    static constexpr std::string_view resourceExtension = "json";

    // Exact key sets, typed decoding, validateStructure(); every failure is invalidPolicy.
    static PrivateCodeSigningPolicy decode(ByteView bytes);
    // The policy in this program's own bundle resources; unavailable when there is none.
    static PrivateCodeSigningPolicy ofThisBundle();
    static const std::map<std::string, Component, std::less<>>& componentContracts() { return CodeComponents::contracts(); }
};

}  // namespace vantle
