#pragma once

// The command line of the private legacy bootstrap:
//   --preflight-private-install | --bootstrap-private-install
//       <legacy archive .zip> <candidate archive .zip> <candidate manifest .json> [<bridge archive .zip>]
// Each input is an absolute path in its plain form (nothing that normalising would change),
// with its extension (in any case), naming a regular file of this user with one link, 1 byte to
// 1 GiB, that neither its group nor others may write; the inputs are pairwise different.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantle::PrivateLegacyBootstrap {

struct Request {
    bool preflightOnly = false;
    std::filesystem::path legacyArchive;
    std::filesystem::path candidateArchive;
    std::filesystem::path candidateManifest;
    std::optional<std::filesystem::path> migrationBridgeArchive;
    friend bool operator==(const Request&, const Request&) = default;

    // `arguments`: the process arguments after the program path, the flag first. Throws
    // PrivateLegacyBootstrapError: invalidArguments for the flag, the count, a path's form or
    // extension and a repeated input; unsafeInput for an input file outside the rules above.
    static Request parse(const std::vector<std::string>& arguments);
};

}  // namespace vantle::PrivateLegacyBootstrap
