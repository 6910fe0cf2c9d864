#pragma once

// Walks an app bundle tree, refuses everything that is not a plain folder or a plain file with
// one link, and reduces the rest to a sorted entry list and one SHA-256 digest.

#include "Vantle/CodeIdentity/LegacyBundleTreeSnapshot.h"
#include "Vantle/CodeIdentity/PrivateLegacyBootstrapError.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantle::LegacyBundleTreeVerifier {

// Throws PrivateLegacyBootstrapError::unsafeBundleTree with the walk's detail.
LegacyBundleTreeSnapshot snapshot(const std::string& root);
// The reference is walked first; throws treeMismatch or the snapshot's error.
void verify(const std::string& installed, const std::string& matches, std::string_view expectedTreeSHA256);
// Hashes one file checked against the walk's lstat record (the status type of
// BundleTree::hashRegularFile); throws unsafeBundleTree.
std::string hashRegularFile(const std::string& path, const struct stat& expected);

}  // namespace vantle::LegacyBundleTreeVerifier
