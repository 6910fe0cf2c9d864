/*
 * Checks the form of a pinned broker digest and builds the code requirement that ties the broker's
 * fixed identifier to one signing leaf.
 */
#include "VantleCustodyClient/FrozenCustodyBrokerIdentity.h"

#include "VantleCustodyProtocol/CustodyDigest.h"

namespace vantle::FrozenCustodyBrokerIdentity {

bool isFrozen(std::string_view signedArtifactSHA256) noexcept { return CustodyDigest::valid(signedArtifactSHA256); }

std::string requirement(std::string_view leafSHA1) {
    return "identifier \"" + std::string(codeIdentifier) + "\" and certificate leaf = H\"" + std::string(leafSHA1) + "\"";
}

}  // namespace vantle::FrozenCustodyBrokerIdentity
