#pragma once

// The rules a release given as two files must meet before its archive is prepared: everything a
// network update meets (the release key, this platform, the digest) and more, since the files come
// from wherever the person got them: the manifest must name the release server's own download
// address, and the release must be strictly newer than the running app.

#include "VantlePlatform/Crypto/P256.h"
#include "VantleUpdateProtocol/ReleaseManifest.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vantle::AppUpdater {

inline constexpr std::size_t maximumLocalManifestBytes = 16384;

// The accepted manifest, or throws UpdateError: manifestRejected (a path, file, size, decoding,
// platform, URL, key or signature fault), notStrictlyNewer, or artifactIntegrityRejected. A read
// error of the manifest file is passed on unchanged. `downloadURL` is the release server's
// download address; without one no manifest names it.
ReleaseManifest validateLocalUpdate(const std::filesystem::path& artifact, const std::filesystem::path& manifest,
                                    std::string_view currentVersion, const std::optional<P256PublicKey>& releaseKey,
                                    const std::optional<std::string>& downloadURL);

}  // namespace vantle::AppUpdater
