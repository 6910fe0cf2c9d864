/*
 * Turns a verified archive into a running supervisor plus a transaction id. The id and the
 * manifest's version and digest go into one health request, which travels to the supervisor with
 * the prepared paths. Order matters: the install step's copies are placed before the launch, and
 * termination is scheduled only after it.
 */
#include "Vantle/Update/UpdateHandoff.h"

#include "Vantle/Update/PrivateUpdateSupervisor.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/FolderHandle.h"
#include "VantlePlatform/Process/ProcessIdentity.h"

namespace vantle::AppUpdater {

std::string freshTransactionId() {
    std::string id = "upd_";
    // A UUID's 36 characters lose their four dashes, which leaves 32 after the prefix.
    for (char c : Uuid::random())
        if (c != '-') id.push_back(c);
    return id;
}

std::string installDownloadedZip(const std::filesystem::path& archive, const ReleaseManifest& manifest, HandoffExit exit,
                                 const Environment& environment, const std::function<void()>& scheduleTermination) {
    const std::string_view expectedVersion = manifest.version;
    const std::string_view artifactDigest = manifest.sha256;
    // Stays outside the try, because the cleanup below needs the work folder's path, known only
    // once this returns.
    const PreparedUpdate prepared = prepareDownloadedZip(archive, expectedVersion, artifactDigest, environment);
    const std::string transactionId = freshTransactionId();
    try {
        // The signature covers the manifest's fields, not its spelling, so the step reads this
        // encoding of the verified manifest as it would the server's own bytes.
        const Bytes document = BridgeJSON::canonicalData(manifest.toJSON());
        placeForInstallStep(prepared, archive, ByteView(document.data(), document.size()), artifactDigest);
        PrivateUpdateSupervisor::Request request;
        request.parentPID = ProcessIdentity::currentProcess();
        request.target = prepared.target;
        request.newApp = prepared.newApp;
        request.work = prepared.work;
        request.health =
            UpdateLaunchHealthRequest::make(transactionId, std::string(expectedVersion), std::string(artifactDigest),
                                            UpdateLaunchHealthRequest::pathDigest(prepared.target),
                                            (prepared.work / std::string(UpdateLaunchHealthRequest::acknowledgementName)).string());
        PrivateUpdateSupervisor::launch(request, BundleLayout::pathIn(environment.runningBundle.string(), BundleLayout::appExecutable));
    } catch (...) {
        // If the parent folder cannot be opened, nothing is removed and the original error still
        // goes on.
        if (auto parent = FolderHandle::open(prepared.work.parent_path())) parent->removeTree(prepared.work.filename().string());
        throw;
    }
    // Outside the try as well: an error thrown here must not remove a work folder the supervisor
    // already uses.
    if (exit == HandoffExit::terminateApp && scheduleTermination) scheduleTermination();
    return transactionId;
}

}  // namespace vantle::AppUpdater
