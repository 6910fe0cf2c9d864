#pragma once

#include "VantlePlatform/Base/Error.h"

#include <string>

namespace vantle {

enum class PrivateLegacyBootstrapErrorCase {
    unsafeBundleTree,
    verificationStage,
    unavailablePolicy,
    invalidPolicy,
    invalidArguments,
    unsafeInput,
    archiveNotPinned,
    invalidManifest,
    untrustedSigningLeaf,
    extractionFailed,
    invalidArchiveShape,
    treeMismatch,
    privateCanonicalRefused,
    candidateMismatch,
    ambiguousCanonicalProcess,
};

// The error of the private bootstrap and of its helpers: the tree verifier, the file hashing
// and the active-leaf trust check.
class PrivateLegacyBootstrapError : public CaseDetailError<PrivateLegacyBootstrapErrorCase, std::string> {
public:
    // detail: the detail of unsafeBundleTree, the stage of verificationStage; ignored otherwise.
    explicit PrivateLegacyBootstrapError(Case c, std::string detail = {});
    static PrivateLegacyBootstrapError unsafeBundleTree(std::string detail) {
        return PrivateLegacyBootstrapError(Case::unsafeBundleTree, std::move(detail));
    }

    using CaseDetailError::detail;
    friend bool operator==(const PrivateLegacyBootstrapError& a, const PrivateLegacyBootstrapError& b) noexcept { return a.equals(b); }
};

}  // namespace vantle
