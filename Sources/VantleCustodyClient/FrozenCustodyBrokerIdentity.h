#pragma once

// The broker generation this build trusts. The executable's place, its code identifier and the
// deadline are fixed here. The two pins that a release sets, the signing leaf and the SHA-256 of
// the complete broker file, come from the code identity layer: the leaf from the trusted
// code-signing policy of the running program's own bundle, the file digest from the bundle's
// manifest once its signature verifies under that policy. So the broker's digest is pinned by
// the same signature that pins every other executable of the bundle.

#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/CodeComponents.h"

#include <chrono>
#include <string>
#include <string_view>

namespace vantle::FrozenCustodyBrokerIdentity {

inline constexpr std::string_view generation = "v1";
inline constexpr std::string_view codeIdentifier = CodeComponents::custodyBrokerCodeIdentifier;
inline constexpr std::string_view componentName = "custodyBroker";
inline constexpr std::string_view executableRelativePath = BundleLayout::custodyBroker;
// A broker still running this long after its launch is asked to terminate.
inline constexpr std::chrono::milliseconds timeout{5000};

// True when a pinned artifact digest is 64 lower-case hex digits.
bool isFrozen(std::string_view signedArtifactSHA256) noexcept;

// identifier "<codeIdentifier>" and certificate leaf = H"<leafSHA1>"
std::string requirement(std::string_view leafSHA1);

}  // namespace vantle::FrozenCustodyBrokerIdentity
