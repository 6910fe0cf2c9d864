#include "Vantle/Update/UpdateHandoff.h"

#include "Vantle/Update/PrivateUpdateSupervisor.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/FolderHandle.h"
#include "VantlePlatform/Process/ProcessIdentity.h"

namespace vantle::AppUpdater {

std::string freshTransactionId() {
    std::string id = "upd_";
    for (char c : Uuid::random())
        if (c != '-') id.push_back(c);
    return id;
}

std::string installDownloadedZip(const std::filesystem::path& archive, std::string_view expectedVersion, std::string_view artifactDigest,
                                 HandoffExit exit, const Environment& environment, const std::function<void()>& scheduleTermination) {
    const PreparedUpdate prepared = prepareDownloadedZip(archive, expectedVersion, artifactDigest, environment);
    const std::string transactionId = freshTransactionId();
    try {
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
        if (auto parent = FolderHandle::open(prepared.work.parent_path())) parent->removeTree(prepared.work.filename().string());
        throw;
    }
    if (exit == HandoffExit::terminateApp && scheduleTermination) scheduleTermination();
    return transactionId;
}

}  // namespace vantle::AppUpdater
