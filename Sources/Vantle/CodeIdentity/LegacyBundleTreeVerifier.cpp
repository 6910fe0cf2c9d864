/*
 * Runs the platform's bundle tree walk and turns its BundleTreeError into the bootstrap error that
 * callers here expect, keeping the detail. The comparison of two trees is built on the same
 * snapshots.
 */
#include "Vantle/CodeIdentity/LegacyBundleTreeVerifier.h"

namespace vantle::LegacyBundleTreeVerifier {

LegacyBundleTreeSnapshot snapshot(const std::string& root) {
    try {
        return BundleTree::snapshot(root);
    } catch (const BundleTreeError& error) {
        throw PrivateLegacyBootstrapError::unsafeBundleTree(error.detail());
    }
}

void verify(const std::string& installed, const std::string& matches, std::string_view expectedTreeSHA256) {
    const auto reference = snapshot(matches);
    // The reference must match the pinned digest before it is compared with the installed tree;
    // otherwise two trees changed in the same way would pass.
    if (reference.digest != expectedTreeSHA256) throw PrivateLegacyBootstrapError(PrivateLegacyBootstrapError::Case::treeMismatch);
    const auto candidate = snapshot(installed);
    if (candidate.digest != reference.digest || candidate.entries != reference.entries) {
        throw PrivateLegacyBootstrapError(PrivateLegacyBootstrapError::Case::treeMismatch);
    }
}

std::string hashRegularFile(const std::string& path, const struct stat& expected) {
    try {
        return BundleTree::hashRegularFile(path, expected);
    } catch (const BundleTreeError& error) {
        throw PrivateLegacyBootstrapError::unsafeBundleTree(error.detail());
    }
}

}  // namespace vantle::LegacyBundleTreeVerifier
