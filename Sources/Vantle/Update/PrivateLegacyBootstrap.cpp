/*
 * Checks a chain of evidence about a replacement app, from the running process through manifest,
 * archives and unpacked trees to the installed app, and then starts a supervisor process that does
 * the replacing. lane parses the arguments and turns exceptions into exit codes, while perform
 * reports a refusal by throwing. Snapshots tie the trees together: candidateTree, taken from the
 * candidate archive, is what the running bundle and the copied supervisor bundle must equal.
 * WorkFolder binds the unpacked files to the scope of perform until a successful launch sets
 * handedOver.
 */
#include "Vantle/Update/PrivateLegacyBootstrap.h"

#include "Vantle/CodeIdentity/LegacyBundleTreeVerifier.h"
#include "Vantle/CodeIdentity/PrivateCodeSigningPolicy.h"
#include "Vantle/CodeIdentity/PrivateCodeVerifier.h"
#include "Vantle/CodeIdentity/PrivateLegacyBootstrapError.h"
#include "Vantle/CodeIdentity/PrivateLegacyBootstrapPolicy.h"
#include "Vantle/CodeIdentity/PrivateLegacyBootstrapSupport.h"
#include "Vantle/CodeIdentity/PrivateMigrationBridgeAdmission.h"
#include "Vantle/CodeIdentity/SingleAppArchive.h"
#include "Vantle/Update/AppUpdater.h"
#include "Vantle/Update/ManifestFile.h"
#include "Vantle/Update/PrivateUpdateSupervisor.h"
#include "Vantle/Update/ReleaseFeed.h"
#include "Vantle/Update/UpdateHandoff.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/BundleResources.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FolderHandle.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/Process/ProtectedPipeWrite.h"
#include "VantleUpdateProtocol/ReleaseManifest.h"

#include <functional>

namespace vantle::PrivateLegacyBootstrap {

namespace {

using Case = PrivateLegacyBootstrapError::Case;
using Clock = PrivateCodeVerifier::Clock;

// The two parts are joined with a dot, so "a" and "b" are looked up as "a.b". An unreadable
// resource throws, so callers never have to handle missing bytes.
Bytes resource(std::string_view name, std::string_view extension) {
    const auto bytes = BundleResources::read(std::string(name) + "." + std::string(extension));
    if (!bytes) throw PrivateLegacyBootstrapError(Case::unavailablePolicy);
    return *bytes;
}

// The reader fetches chunks of up to 4096 bytes while it holds no more than 16384, so a file of
// exactly 16384 bytes passes and one byte more makes the result too long and is refused here. An
// empty file is refused before the decoder sees it.
Bytes boundedManifest(const std::filesystem::path& file) {
    const Bytes bytes = ManifestFile::read(file, largestManifestBytes, [] { throw PrivateLegacyBootstrapError(Case::unsafeInput); });
    if (bytes.empty() || bytes.size() > largestManifestBytes) throw PrivateLegacyBootstrapError(Case::unsafeInput);
    return bytes;
}

// The label is put before the verifier's own text, so the refusal line that lane prints tells
// which of the several compared trees failed.
LegacyBundleTreeSnapshot snapshotAt(const std::filesystem::path& app, std::string_view label) {
    try {
        return LegacyBundleTreeVerifier::snapshot(app.string());
    } catch (const std::exception& error) {
        throw PrivateLegacyBootstrapError(Case::verificationStage, std::string(label) + ": " + error.what());
    }
}

// Removes the work folder when the checks end, whatever their outcome, unless a supervisor took
// it over.
struct WorkFolder {
    std::filesystem::path path;
    // Stays false on a preflight return and on every throw, so those paths delete the folder;
    // perform sets it only after launch has returned.
    bool handedOver = false;
    ~WorkFolder() {
        if (handedOver) return;
        // The result is dropped because this may run while an exception unwinds, when a second
        // failure has nowhere to go.
        if (auto parent = FolderHandle::open(path.parent_path())) (void)parent->removeTree(path.filename().string());
    }
};

}  // namespace

void perform(const Request& request) {
    // The running program and its signing leaf.
    const PrivateCodeSigningPolicy policy = PrivateCodeSigningPolicy::ofThisBundle();
    const std::filesystem::path running = Locations::mainBundlePath();
    PrivateCodeVerifier::verifyRunningProcess(ProcessIdentity::currentProcess(),
                                              BundleLayout::pathIn(running.string(), BundleLayout::appExecutable), "main", policy,
                                              Clock::now());
    PrivateCodeVerifier::verifyActiveLeafCodeSigningTrust(policy);

    // The pinned release, and the candidate the signed manifest names.
    const auto bootstrapPolicy = PrivateLegacyBootstrapPolicy::decode(
        resource(PrivateLegacyBootstrapPolicy::resourceName, PrivateLegacyBootstrapPolicy::resourceExtension));
    // The archive is recognised by its digest, not by its file name, and the entry found here
    // fixes the tree digest and bridge rules used below.
    const LegacyArtifact& artifact = bootstrapPolicy.artifactWithArchiveSHA256(sha256OfRegularFile(request.legacyArchive));
    const ReleaseManifest manifest = ReleaseManifest::decodeStrict(boundedManifest(request.candidateManifest));
    const auto download = AppUpdater::downloadURL(AppUpdater::releaseBaseURL());
    // An unknown download address is a refusal too, since the manifest's URL would then have
    // nothing to be compared with.
    if (!manifest.verifyBakedIn() || !manifest.isForThisPlatform() || !download || manifest.url != *download)
        throw PrivateLegacyBootstrapError(Case::invalidManifest);
    // The digest is compared before the archive is unpacked, so bytes the manifest does not name
    // never reach the extractor.
    if (sha256OfRegularFile(request.candidateArchive) != manifest.sha256) throw PrivateLegacyBootstrapError(Case::invalidManifest);

    // The private work folder, beside the running candidate: the running-code checks just accepted the folder that holds it
    // (root's, writable by no one else, up to "/"), and the supervisor and the candidate it starts
    // must pass the same checks from their copies in the work folder, which the system's temporary
    // folder (sticky, writable by all) never would.
    const std::filesystem::path workParent = running.parent_path();
    const std::filesystem::path workPath = workParent / AppUpdater::freshWorkName();
    const auto parentFolder = FolderHandle::open(workParent);
    if (!parentFolder || !parentFolder->makeFolder(workPath.filename().string(), 0700))
        throw PrivateLegacyBootstrapError(Case::unsafeInput);
    // The guard is created only after makeFolder succeeded, so a failed creation cannot make it
    // delete a folder this run did not make.
    WorkFolder work{workPath};
    validatePrivateDirectory(work.path);

    const std::filesystem::path legacy =
        extractSingleApp(request.legacyArchive, work.path / "legacy-stage", work.path / "legacy-reference.app");
    const std::filesystem::path candidate =
        extractSingleApp(request.candidateArchive, work.path / "candidate-stage", work.path / "new.app");
    PrivateCodeVerifier::verifyInstallableApp(candidate.string(), policy, Clock::now());
    const auto version = bundleVersion(candidate);
    if (!version || *version != manifest.version) throw PrivateLegacyBootstrapError(Case::candidateMismatch);
    const auto candidateTree = snapshotAt(candidate, "candidate archive tree");
    if (snapshotAt(running, "running bootstrap tree") != candidateTree) throw PrivateLegacyBootstrapError(Case::candidateMismatch);

    // The migration bridge: pinned itself, or the candidate.
    const std::filesystem::path bridge = work.path / "migration-bridge.app";
    // A pinned bridge comes from its own archive, so both the archive in the request and the
    // digest in the policy are required; its digest is admitted before it is unpacked, and its
    // tree afterwards.
    if (artifact.keychainMigration.bridge == LegacyArtifact::KeychainMigration::Bridge::pinnedLegacy) {
        if (!request.migrationBridgeArchive || !artifact.keychainMigration.archiveSHA256)
            throw PrivateLegacyBootstrapError(Case::invalidArguments);
        PrivateMigrationBridgeAdmission::validateArchive(sha256OfRegularFile(*request.migrationBridgeArchive), artifact);
        extractSingleApp(*request.migrationBridgeArchive, work.path / "migration-bridge-stage", bridge);
        PrivateMigrationBridgeAdmission::validateTree(snapshotAt(bridge, "pinned migration bridge tree"), candidateTree, artifact);
    } else {
        // Only the presence of an archive is passed on in this case: the text "given" is no
        // digest, and no file is hashed.
        PrivateMigrationBridgeAdmission::validateArchive(
            request.migrationBridgeArchive ? std::optional<std::string>("given") : std::nullopt, artifact);
        // The bridge gets its own copy under the exact name that parseLegacy demands, and the copy
        // is verified again because the earlier check covered only the source.
        std::filesystem::copy(candidate, bridge, std::filesystem::copy_options::recursive);
        PrivateCodeVerifier::verifyInstallableApp(bridge.string(), policy, Clock::now());
        PrivateMigrationBridgeAdmission::validateTree(snapshotAt(bridge, "private migration bridge tree"), candidateTree, artifact);
    }

    // The installed app: byte for byte the pinned release, and not privately signed already.
    const std::filesystem::path target = bootstrapPolicy.canonicalTargetPath;
    const auto retained = snapshotAt(legacy, "retained legacy tree");
    const auto canonical = snapshotAt(target, "canonical legacy tree");
    // The test is inverted: a verification that succeeds leads to the refusal, and one that throws
    // is the expected result for an earlier build.
    bool alreadyPrivate = false;
    try {
        PrivateCodeVerifier::verifyInstallableApp(target.string(), policy, Clock::now());
        alreadyPrivate = true;
    } catch (const std::exception&) {
    }
    if (alreadyPrivate) throw PrivateLegacyBootstrapError(Case::privateCanonicalRefused);
    // Two comparisons make a chain: the unpacked archive must have the pinned digest, and the
    // installed tree must equal the unpacked one.
    if (retained.digest != artifact.treeSHA256 || canonical != retained) throw PrivateLegacyBootstrapError(Case::treeMismatch);

    // The copy the supervisor would start from is the candidate too.
    const std::filesystem::path verifier = work.path / "trusted-verifier.app";
    std::filesystem::copy(running, verifier, std::filesystem::copy_options::recursive);
    PrivateCodeVerifier::verifyInstallableApp(verifier.string(), policy, Clock::now());
    if (snapshotAt(verifier, "copied supervisor tree") != candidateTree) throw PrivateLegacyBootstrapError(Case::candidateMismatch);

    // Looked up before the preflight return, so a failure of this lookup shows in a preflight as
    // well. The value is handed on as guiOwner, where 0 means there is no process to end.
    const pid_t guiOwner = canonicalGUIProcessID(target);
    if (request.preflightOnly) return;

    // The supervisor, from the verified copy, takes the work folder over.
    const std::string transaction = AppUpdater::freshTransactionId();
    PrivateUpdateSupervisor::LegacyRequest handOver;
    // The supervisor compares this number with its actual parent, so the process that calls launch
    // has to be the one named here.
    handOver.request.parentPID = ProcessIdentity::currentProcess();
    handOver.request.target = target;
    handOver.request.newApp = candidate;
    handOver.request.work = work.path;
    handOver.request.health =
        UpdateLaunchHealthRequest::make(transaction, manifest.version, manifest.sha256, UpdateLaunchHealthRequest::pathDigest(target),
                                        (work.path / std::string(UpdateLaunchHealthRequest::acknowledgementName)).string());
    handOver.legacy = {artifact.id, legacy, bridge, guiOwner};
    PrivateUpdateSupervisor::launch(handOver, BundleLayout::pathIn(verifier.string(), BundleLayout::appExecutable));
    // Set last: if launch throws, the guard still owns the folder and removes it.
    work.handedOver = true;
}

int lane(const std::vector<std::string>& arguments) {
    Request request;
    try {
        request = Request::parse(arguments);
    } catch (const std::exception&) {
        return 64;
    }
    try {
        perform(request);
        return 0;
    } catch (const std::exception& error) {
        // One write of the whole line.
        const std::string line = std::string("Private bootstrap refused: ") + error.what() + "\n";
        (void)ProtectedPipeWrite::writeResult(viewOf(line), 2);
        return 78;
    }
}

}  // namespace vantle::PrivateLegacyBootstrap
