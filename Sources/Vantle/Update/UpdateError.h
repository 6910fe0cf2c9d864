#pragma once

// The refusals of the update path. Each sentence is also the text shown after "Update failed: "
// and that of a refused local update receipt; the position is the numeric code of the failure
// record, whose domain is `domain`.

#include "VantlePlatform/Base/Error.h"

#include <string_view>

namespace vantle {

enum class UpdateErrorCase {
    unzipFailed,
    noAppInArchive,
    wouldDowngradeOperatorBuild,
    codeIdentityRejected,
    manifestRejected,
    artifactIntegrityRejected,
    notStrictlyNewer,
    candidateVersionMismatch,
    unsafeTemporaryDirectory,
    // Added for Linux: the privileged step would have to ask for a password no one is there
    // to give (an unattended update).
    installNeedsAuthentication,
};

class UpdateError : public CaseError<UpdateErrorCase> {
public:
    static constexpr std::string_view domain = "Vantle.UpdateError";

    explicit UpdateError(Case c);
    int code() const noexcept { return static_cast<int>(kind()); }
};

}  // namespace vantle
