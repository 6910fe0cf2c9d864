/*
 * Expands a zip into a newly made staging folder, checks that the result is a single app folder,
 * walks its tree, and only then renames it to the destination. The order matters: nothing appears
 * at the destination until both checks have passed, and staging is removed only once the app has
 * left it.
 */
#include "Vantle/CodeIdentity/SingleAppArchive.h"

#include "Vantle/CodeIdentity/LegacyBundleTreeVerifier.h"
#include "Vantle/CodeIdentity/PrivateLegacyBootstrapError.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Files/ArchiveExpansion.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FolderEntries.h"
#include "VantlePlatform/Files/FolderHandle.h"

#include <cerrno>
#include <string>
#include <vector>

namespace vantle::PrivateLegacyBootstrap {

namespace {

using Case = PrivateLegacyBootstrapError::Case;
constexpr std::string_view appName = "Vantle.app";

// The destination's name picks the label: for "new.app" and an inner text "bad link" the message
// reads "Private bootstrap verification failed at candidate expanded tree: bad link."
PrivateLegacyBootstrapError stageError(const std::filesystem::path& destination, const std::string& inner) {
    const std::string label = destination.filename() == "new.app" ? "candidate expanded tree" : "retained legacy expanded tree";
    return PrivateLegacyBootstrapError(Case::verificationStage, label + ": " + inner);
}

FolderHandle openFolder(const std::filesystem::path& folder) {
    auto handle = FolderHandle::open(folder);
    if (!handle) throw SystemError(errno, "open", folder.string());
    return std::move(*handle);
}

}  // namespace

std::filesystem::path extractSingleApp(const std::filesystem::path& archive, const std::filesystem::path& staging,
                                       const std::filesystem::path& destination) {
    const FolderHandle stagingParent = openFolder(staging.parent_path());
    // Mode 0700 keeps other users out of the folder while the archive's content is still
    // unchecked.
    if (!stagingParent.makeFolder(staging.filename().string(), 0700)) throw SystemError(errno, "mkdir", staging.string());
    const FolderHandle stagingFolder = openFolder(staging);
    {
        FileDescriptor input = FolderHandle::openForReading(archive);
        if (!input.isOpen()) throw SystemError(errno, "open", archive.string());
        try {
            ArchiveExpansion::expandZip(input.get(), stagingFolder);
        } catch (const ArchiveExpansionError& error) {
            // A link, a device or a set-id file is refused before it is written: what the tree walk
            // would have refused once expanded.
            if (error.kind() == ArchiveExpansionError::Case::unsafeEntry)
                throw stageError(destination, PrivateLegacyBootstrapError::unsafeBundleTree(error.what()).what());
            throw PrivateLegacyBootstrapError(Case::extractionFailed);
        }
    }
    const auto names = FolderEntries::names(stagingFolder);
    if (!names) throw SystemError(errno, "readdir", staging.string());
    const auto app = stagingFolder.entry(appName);
    // The size test comes first because front() on an empty vector is undefined. A second
    // top-level entry beside the app, such as "__MACOSX", makes two names and is refused.
    if (names->size() != 1 || names->front() != appName || !app || !app->isDirectory())
        throw PrivateLegacyBootstrapError(Case::invalidArchiveShape);
    try {
        (void)LegacyBundleTreeVerifier::snapshot((staging / appName).string());
    } catch (const std::exception& error) {
        throw stageError(destination, error.what());
    }
    const FolderHandle destinationParent = openFolder(destination.parent_path());
    // Never replaces an existing destination: that case fails here, with the app still in staging.
    if (!stagingFolder.renameNoReplace(appName, destinationParent, destination.filename().string()))
        throw SystemError(errno, "rename", destination.string());
    // A failure here comes after the move, so the call throws although the app is already at the
    // destination.
    if (!stagingParent.removeTree(staging.filename().string())) throw SystemError(errno, "rmdir", staging.string());
    return destination;
}

}  // namespace vantle::PrivateLegacyBootstrap
