/*
 * Keeps a request queue as files named after the request's id, and moves each request to its one
 * receipt so that a crash at any step can be picked up again. A receipt is first written under a
 * pending name, then the request's files are removed, then the pending file is renamed into place.
 * Finishing and recovery may run at the same time in different processes; they settle the race
 * through a rename that never replaces and by treating a vanished file as the other side's work.
 */
#include "VantleAgentProtocol/RequestQueueFolders.h"

#include "VantleAgentProtocol/AgentBridgeError.h"
#include "VantleAgentProtocol/AgentSecretRequest.h"
#include "VantleDocuments/SecureQueueFiles.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <cerrno>

namespace vantle {

namespace fs = std::filesystem;

RequestQueueFolders::RequestQueueFolders(fs::path root, std::vector<std::string> ownFolders, HomeFolder::OwnNames removable)
    : root_(std::move(root)), ownFolders_(std::move(ownFolders)), removable_(std::move(removable)) {}

// The id goes into the file name as it stands, so it must have passed
// AgentSecretRequest::validateID. fileReceipt, recoverPendingReceipt and removeRequestArtifacts do
// not check it themselves.
fs::path RequestQueueFolders::inboxFile(std::string_view id) const { return folder("inbox") / (std::string(id) + ".json"); }
fs::path RequestQueueFolders::activeFile(std::string_view id) const { return folder("active") / (std::string(id) + ".json"); }
fs::path RequestQueueFolders::cancellationFile(std::string_view id) const {
    return folder("cancellations") / (std::string(id) + ".cancel");
}
fs::path RequestQueueFolders::receiptFile(std::string_view id) const { return folder("receipts") / (std::string(id) + ".json"); }
fs::path RequestQueueFolders::pendingReceiptFile(std::string_view id) const {
    // The pending file lies in the same folder as the final one, so the rename stays within one
    // directory, and a reader looking for the .json name never meets a half-written receipt.
    return folder("receipts") / ("." + std::string(id) + ".pending");
}

void RequestQueueFolders::prepare() const {
    // The root is secured before the folders inside it.
    SecureQueueFiles::secureDirectory(root_);
    for (const std::string& name : ownFolders_) SecureQueueFiles::secureDirectory(folder(name));
    for (const char* name : {"inbox", "active", "cancellations", "receipts"}) SecureQueueFiles::secureDirectory(folder(name));
}

bool RequestQueueFolders::remove(const fs::path& file) const { return HomeFiles::remove(file, removable_); }

// A request already moved to active counts as waiting too, not only one in the inbox.
bool RequestQueueFolders::hasWaitingRequest() const noexcept { return SecureQueueFiles::holdsRequest({folder("active"), folder("inbox")}); }

void RequestQueueFolders::requestCancellation(std::string_view id) const {
    AgentSecretRequest::validateID(id);
    prepare();
    // The file is empty: its existence alone is the signal that cancellationRequested looks for.
    SecureQueueFiles::writeSecure({}, cancellationFile(id));
}

bool RequestQueueFolders::cancellationRequested(std::string_view id) const {
    AgentSecretRequest::validateID(id);
    prepare();
    return HomeFiles::entryExists(cancellationFile(id));
}

bool RequestQueueFolders::requestArtifactsRemain(std::string_view id) const {
    AgentSecretRequest::validateID(id);
    prepare();
    return HomeFiles::entryExists(inboxFile(id)) || HomeFiles::entryExists(activeFile(id)) || HomeFiles::entryExists(cancellationFile(id));
}

void RequestQueueFolders::removeReceipt(std::string_view id) const {
    AgentSecretRequest::validateID(id);
    remove(receiptFile(id));
    // The pending file must go as well, or a later recoverPendingReceipt would rename it into
    // place and bring the receipt back.
    remove(pendingReceiptFile(id));
}

void RequestQueueFolders::removeRequestArtifacts(std::string_view id) const {
    remove(inboxFile(id));
    remove(activeFile(id));
    remove(cancellationFile(id));
}

void RequestQueueFolders::fileReceipt(std::string_view id, const Bytes& bytes, std::size_t maximumBytes,
                                      std::string_view differentReceipt) const {
    const fs::path pending = pendingReceiptFile(id);
    const fs::path final = receiptFile(id);
    // The pending receipt must be on disk before the request's files go. In the opposite order a
    // crash in between would leave neither request nor answer.
    SecureQueueFiles::writeSecure(bytes, pending);
    VANTLE_CRASH_POINT("finish.afterPendingWrite");
    removeRequestArtifacts(id);
    VANTLE_CRASH_POINT("finish.afterRequestFilesRemoved");
    while (true) {
        if (const auto existing = HomeFiles::readIfExists(final, maximumBytes)) {
            // Filing the same receipt twice succeeds; only different bytes under the same id are
            // an error.
            if (*existing == bytes) {
                remove(pending);
                return;
            }
            // A failed removal is ignored so that the caller gets the error about the differing
            // receipt.
            try {
                remove(pending);
            } catch (...) {
            }
            throw AgentBridgeError::invalid(std::string(differentReceipt));
        }
        try {
            HomeFiles::renameNoReplace(pending, final);
        } catch (const SystemError& error) {
            if (error.errorNumber() == EEXIST) continue;  // another finisher got there first: compare again
            if (error.errorNumber() == ENOENT && !HomeFiles::entryExists(pending)) {
                // A requester polling for its receipt recovered this pending one into place
                // first, and may have taken it already: the answer is given.
                if (const auto existing = HomeFiles::readIfExists(final, maximumBytes); existing && *existing != bytes)
                    throw AgentBridgeError::invalid(std::string(differentReceipt));
                return;
            }
            // Any other failure leaves the pending file where it is, so recoverPendingReceipt can
            // still complete the filing.
            throw;
        }
        VANTLE_CRASH_POINT("finish.afterRename");
        setModeUnlessTaken(final);
        return;
    }
}

void RequestQueueFolders::recoverPendingReceipt(std::string_view id) const {
    const fs::path pending = pendingReceiptFile(id);
    if (!HomeFiles::entryExists(pending)) return;
    // A pending file shows that the answer was already written, so the request's files are removed
    // here in case the finisher stopped before doing so.
    removeRequestArtifacts(id);
    VANTLE_CRASH_POINT("recover.afterRequestFilesRemoved");
    const fs::path final = receiptFile(id);
    // The receipt in place is kept without comparing contents, unlike in fileReceipt. One that
    // appears after this check is caught by the EEXIST case below.
    if (HomeFiles::entryExists(final)) {
        remove(pending);
        return;
    }
    try {
        HomeFiles::renameNoReplace(pending, final);
    } catch (const SystemError& error) {
        // The app's own finish, still running, put it in place first.
        if (error.errorNumber() == ENOENT && !HomeFiles::entryExists(pending)) return;
        // The existing receipt wins.
        if (error.errorNumber() != EEXIST) throw;
        remove(pending);
        return;
    }
    setModeUnlessTaken(final);
}

void RequestQueueFolders::setModeUnlessTaken(const fs::path& receipt) {
    try {
        HomeFiles::setFileMode(receipt, PrivateFiles::fileMode);
    } catch (const SystemError& error) {
        // ENOENT means that the receipt was already collected and no mode is left to set; other
        // errors still reach the caller.
        if (error.errorNumber() != ENOENT) throw;
    }
}

}  // namespace vantle
