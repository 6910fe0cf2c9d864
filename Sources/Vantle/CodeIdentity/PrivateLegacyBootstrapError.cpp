/*
 * Turns an error case into one fixed English sentence and hands the case, the sentence and the
 * detail to the CaseDetailError base. Two cases put the detail into their sentence and also keep
 * it as a value; for the others the constructor passes an empty detail on.
 */
#include "Vantle/CodeIdentity/PrivateLegacyBootstrapError.h"

namespace vantle {

namespace {

std::string sentenceFor(PrivateLegacyBootstrapError::Case c, const std::string& detail) {
    using Case = PrivateLegacyBootstrapError::Case;
    switch (c) {
    case Case::unsafeBundleTree: return "A legacy bundle contains an unsafe filesystem object (" + detail + ").";
    case Case::verificationStage: return "Private bootstrap verification failed at " + detail + ".";
    case Case::unavailablePolicy: return "The private bootstrap policy is unavailable.";
    case Case::invalidPolicy: return "The private bootstrap policy is invalid.";
    case Case::invalidArguments: return "The private bootstrap arguments are invalid.";
    case Case::unsafeInput: return "A private bootstrap input is unsafe.";
    case Case::archiveNotPinned: return "The installed legacy release is not source-pinned.";
    case Case::invalidManifest: return "The private candidate manifest is invalid.";
    case Case::untrustedSigningLeaf: return "The exact private code-signing leaf is not trusted for Code Signing.";
    case Case::extractionFailed: return "A private bootstrap archive could not be expanded.";
    case Case::invalidArchiveShape: return "A private bootstrap archive has an invalid shape.";
    case Case::treeMismatch: return "The installed legacy bundle is not byte-for-byte retained.";
    case Case::privateCanonicalRefused: return "The canonical application is already privately signed; bootstrap refused.";
    case Case::candidateMismatch: return "The running bootstrap is not the exact private candidate.";
    case Case::ambiguousCanonicalProcess: return "The canonical application does not have one unambiguous GUI owner.";
    }
    // Reached only by a value outside the enumerators listed above, since each of those returns
    // its own sentence.
    return "A private bootstrap input is unsafe.";
}

// Has to name the same cases whose sentence uses the detail; otherwise the text would show a
// detail that the base was given as empty.
bool carriesDetail(PrivateLegacyBootstrapError::Case c) {
    return c == PrivateLegacyBootstrapError::Case::unsafeBundleTree || c == PrivateLegacyBootstrapError::Case::verificationStage;
}

}  // namespace

// The detail is copied, not moved: the arguments are evaluated in no fixed order, so a move could
// empty it before sentenceFor reads it.
PrivateLegacyBootstrapError::PrivateLegacyBootstrapError(Case c, std::string detail)
    : CaseDetailError(c, sentenceFor(c, detail), carriesDetail(c) ? detail : std::string()) {}

}  // namespace vantle
