/*
 * Decides whether a zip and a release manifest on the local disk are acceptable as an upgrade, and
 * returns the decoded manifest if so. Path checks come first and the archive's digest last, once
 * the signature vouches for the value it is compared with.
 */
#include "Vantle/Update/LocalUpdateCheck.h"

#include "Vantle/Update/AppUpdater.h"
#include "Vantle/Update/ReleaseFeed.h"
#include "VantlePlatform/Base/SystemError.h"
#include "Vantle/Update/ManifestFile.h"

#include <cerrno>

namespace vantle::AppUpdater {

namespace {

Bytes readBoundedManifest(const std::filesystem::path& path) {
    return ManifestFile::read(path, maximumLocalManifestBytes, [] { throw SystemError(errno, "Reading the local update manifest"); });
}

}  // namespace

ReleaseManifest validateLocalUpdate(const std::filesystem::path& artifact, const std::filesystem::path& manifestPath,
                                    std::string_view currentVersion, const std::optional<P256PublicKey>& releaseKey,
                                    const std::optional<std::string>& downloadURL) {
    const UpdateError rejected(UpdateError::Case::manifestRejected);
    if (!canonicalRegularFile(artifact, "zip") || !canonicalRegularFile(manifestPath, "json") || !releaseKey) throw rejected;
    const Bytes bytes = readBoundedManifest(manifestPath);
    if (bytes.size() > maximumLocalManifestBytes) throw rejected;
    ReleaseManifest manifest;
    try {
        manifest = ReleaseManifest::decodeStrict(bytes);
    } catch (const std::exception&) {
        throw rejected;
    }
    // A missing download URL is a rejection, and is tested before the dereference that follows it.
    if (!manifest.isForThisPlatform() || !downloadURL || manifest.url != *downloadURL ||
        manifest.schemaVersion != ReleaseManifest::schema || !manifest.verify(*releaseKey))
        throw rejected;
    // Compared only after the signature holds, so notStrictlyNewer is thrown only for a manifest
    // that is otherwise accepted.
    if (!isUpgrade(currentVersion, manifest.version)) throw UpdateError(UpdateError::Case::notStrictlyNewer);
    verifyArtifactDigest(artifact, manifest.sha256);
    return manifest;
}

}  // namespace vantle::AppUpdater
