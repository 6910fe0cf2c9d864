#pragma once

// Expanding a release archive for the private bootstrap: a zip that holds exactly one
// "Vantle.app" and nothing a tree check would refuse, expanded by descriptor with the platform's
// archive reader (never a shell tool) into a fresh private staging folder, then moved to the
// destination the bootstrap chose.

#include <filesystem>

namespace vantle::PrivateLegacyBootstrap {

// `staging` and `destination` must not exist; `staging`'s parent must. On success the app is at
// `destination` (returned) and `staging` is gone. Throws SystemError for the staging folder, the
// archive's opening, the move (an existing destination) and the removal; otherwise
// PrivateLegacyBootstrapError: extractionFailed for an archive the reader refuses;
// invalidArchiveShape unless the top level is exactly the folder "Vantle.app"; verificationStage
// ("candidate expanded tree: ..." when the destination is named "new.app", "retained legacy
// expanded tree: ..." otherwise) for a link, a device or another object the tree walk refuses,
// including an entry the reader refused as such before writing it. On a failure before the move
// the staging folder stays, with what was expanded, for the caller to remove; the destination is
// untouched.
std::filesystem::path extractSingleApp(const std::filesystem::path& archive, const std::filesystem::path& staging,
                                       const std::filesystem::path& destination);

}  // namespace vantle::PrivateLegacyBootstrap
