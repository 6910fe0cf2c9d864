#pragma once

// The one 32-byte recovery root of a project, chosen among the sources that claim it: the
// proven current root, the root a Recovery Phrase gives, and the root of a legacy offline kit.
// Sources that are present must agree; a disagreement is refused rather than settled by a
// preference, since either side could be the stale or the planted one.

#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <optional>

namespace vantle {

enum class ProjectRecoveryAuthorityErrorCase { invalidRoot, noProvenAuthority, competingCurrentAuthority };

class ProjectRecoveryAuthorityError : public CaseError<ProjectRecoveryAuthorityErrorCase> {
public:
    explicit ProjectRecoveryAuthorityError(Case c);
};

namespace ProjectRecoveryAuthority {

inline constexpr std::size_t rootBytes = 32;

// The candidates present, in the order proven current root, phrase root, legacy offline-kit
// root: none is noProvenAuthority; any not of 32 bytes is invalidRoot (every length is checked
// before any content is compared); any that differs from the first is competingCurrentAuthority
// (compared in constant time). Otherwise a copy of the first.
SecretBytes select(const std::optional<SecretBytes>& provenCurrentRoot, const std::optional<SecretBytes>& phraseRoot,
                   const std::optional<SecretBytes>& legacyOfflineKitRoot);

}  // namespace ProjectRecoveryAuthority

}  // namespace vantle
