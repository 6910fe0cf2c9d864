#pragma once

// A test program that checks a bundle's code (the custody client does, before it speaks to the
// broker) reads the bundle's signing policy as the bundle's own programs do: this hands the
// platform's checks the policy reader before any test runs, as each program's main() does.

#include "VantleCodeSigning/CodeSigningPolicyDocument.h"
#include "VantlePlatform/CodeSignatureCheck.h"

namespace vantle::testing {

inline const bool codeSigningPolicyReaderSet = (CodeSigningTrust::setPolicyReader(&CodeSigningPolicyDocument::readPins), true);

}  // namespace vantle::testing
