#pragma once

// What the checks of the bundle's own code hold that code to: the signing leaves a trusted
// policy pins and the component contracts it repeats. The platform asks; the code-signing
// library's policy document (VantleCodeSigning/CodeSigningPolicyDocument.h) answers, and is the
// reader that CodeSigningTrust (CodeSignatureCheck.h) takes a bundle's policy from.

#include "VantlePlatform/CodeComponents.h"
#include "VantlePlatform/PrivateCodeSigningPolicyError.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

using CodeSigningClock = std::chrono::system_clock;

struct CodeSigningLeafPin {
    std::string id;
    std::string commonName;
    std::string sha1;
    std::string sha256;
    std::string notAfter;
    std::string certificateResource;
    friend bool operator==(const CodeSigningLeafPin&, const CodeSigningLeafPin&) = default;
};

class CodeSigningPins {
public:
    virtual ~CodeSigningPins() = default;

    // The pinned leaves, the active one first.
    virtual const std::vector<CodeSigningLeafPin>& pinnedLeaves() const = 0;
    // The component contracts, equal to CodeComponents::contracts() in a policy that was read.
    virtual const std::map<std::string, CodeComponentContract, std::less<>>& pinnedComponents() const = 0;
    // Throws PrivateCodeSigningPolicyError: invalidPolicy, unprovisioned, or expiredLeaf for a
    // pinned leaf that has lapsed at now.
    virtual void requireProvisioned(CodeSigningClock::time_point now) const = 0;
    // The code requirement of the named component at now, after requireProvisioned.
    virtual std::string requirement(std::string_view componentName, CodeSigningClock::time_point now) const = 0;
};

}  // namespace vantle
