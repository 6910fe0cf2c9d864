#pragma once

#include "VantlePlatform/Base/Error.h"

#include <string>

namespace vantle {

// The error of the private bootstrap and of its helpers: the tree verifier, the file hashing
// and the active-leaf trust check.
class PrivateLegacyBootstrapError : public Error {
public:
    enum class Case {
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

    // detail: the detail of unsafeBundleTree, the stage of verificationStage; ignored otherwise.
    explicit PrivateLegacyBootstrapError(Case c, std::string detail = {});
    static PrivateLegacyBootstrapError unsafeBundleTree(std::string detail) {
        return PrivateLegacyBootstrapError(Case::unsafeBundleTree, std::move(detail));
    }

    Case kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }
    friend bool operator==(const PrivateLegacyBootstrapError& a, const PrivateLegacyBootstrapError& b) noexcept {
        return a.kind_ == b.kind_ && a.detail_ == b.detail_;
    }

private:
    Case kind_;
    std::string detail_;
};

}  // namespace vantle
