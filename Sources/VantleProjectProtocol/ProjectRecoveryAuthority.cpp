/*
 * Settles on one project recovery root from up to three optional sources, or throws an error with
 * a fixed sentence for each case. Selection works on pointers to the sources that are present and
 * copies a secret only once every check has passed.
 */
#include "VantleProjectProtocol/ProjectRecoveryAuthority.h"

#include <string>
#include <vector>

namespace vantle {

namespace {

std::string recoveryAuthoritySentence(ProjectRecoveryAuthorityError::Case c) {
    switch (c) {
    case ProjectRecoveryAuthorityError::Case::invalidRoot: return "A project recovery root must be exactly 32 bytes";
    case ProjectRecoveryAuthorityError::Case::noProvenAuthority: return "No proven project recovery authority is available";
    case ProjectRecoveryAuthorityError::Case::competingCurrentAuthority:
        return "A phrase and a legacy or current artifact claim different roots for the same project epoch";
    }
    return {};
}

}  // namespace

ProjectRecoveryAuthorityError::ProjectRecoveryAuthorityError(Case c) : CaseError(c, recoveryAuthoritySentence(c)) {}

SecretBytes ProjectRecoveryAuthority::select(const std::optional<SecretBytes>& provenCurrentRoot,
                                             const std::optional<SecretBytes>& phraseRoot,
                                             const std::optional<SecretBytes>& legacyOfflineKitRoot) {
    std::vector<const SecretBytes*> candidates;
    for (const std::optional<SecretBytes>* source : {&provenCurrentRoot, &phraseRoot, &legacyOfflineKitRoot}) {
        // Only an absent source is skipped. One that is present but empty still counts as a
        // candidate, so it ends in invalidRoot and not in noProvenAuthority.
        if (*source) candidates.push_back(&**source);
    }
    if (candidates.empty()) throw ProjectRecoveryAuthorityError(ProjectRecoveryAuthorityError::Case::noProvenAuthority);
    for (const SecretBytes* candidate : candidates) {
        if (candidate->size() != rootBytes) throw ProjectRecoveryAuthorityError(ProjectRecoveryAuthorityError::Case::invalidRoot);
    }
    // Comparing each candidate with the first is enough, since equality with the same root makes
    // them all equal to one another. The first pass compares front() with itself, so a single
    // source always agrees.
    for (const SecretBytes* candidate : candidates) {
        if (!candidates.front()->equals(candidate->exposedView()))
            throw ProjectRecoveryAuthorityError(ProjectRecoveryAuthorityError::Case::competingCurrentAuthority);
    }
    return candidates.front()->clone();
}

}  // namespace vantle
