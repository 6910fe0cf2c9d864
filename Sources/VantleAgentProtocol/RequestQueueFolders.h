#pragma once

// The request folders of a file queue between the command-line tool and the app, under one root
// (the agent bridge, and its bulk handoffs below it):
//
//   inbox/<id>.json           waiting to be claimed
//   active/<id>.json          claimed by the app
//   cancellations/<id>.cancel the requester stopped waiting
//   receipts/.<id>.pending    a receipt being put in place
//   receipts/<id>.json        the terminal receipt
//
// A queue may keep folders of its own beside them. Every folder is private and reached from the
// home by descriptor; a queue removes only the names it declares its own.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Files/HomeFolder.h"

#include <cstddef>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class RequestQueueFolders {
public:
    // `ownFolders` are made before the request folders; `removable` says which names in any of
    // them the queue may remove.
    RequestQueueFolders(std::filesystem::path root, std::vector<std::string> ownFolders, HomeFolder::OwnNames removable);

    const std::filesystem::path& root() const noexcept { return root_; }
    std::filesystem::path folder(std::string_view name) const { return root_ / std::string(name); }
    std::filesystem::path inboxFile(std::string_view id) const;
    std::filesystem::path activeFile(std::string_view id) const;
    std::filesystem::path cancellationFile(std::string_view id) const;
    std::filesystem::path receiptFile(std::string_view id) const;
    std::filesystem::path pendingReceiptFile(std::string_view id) const;

    // Makes the root, the queue's own folders, then "inbox", "active", "cancellations" and
    // "receipts" private folders.
    void prepare() const;
    // Removes the file when its name is one the queue may remove; false when nothing was there.
    bool remove(const std::filesystem::path& file) const;

    // A claimed or waiting request is there.
    bool hasWaitingRequest() const noexcept;
    // Each takes a valid request id (AgentBridgeError otherwise) and, but removeReceipt, prepares
    // the folders first.
    void requestCancellation(std::string_view id) const;
    bool cancellationRequested(std::string_view id) const;
    // The request's waiting, claimed or cancellation file is still there.
    bool requestArtifactsRemain(std::string_view id) const;
    void removeReceipt(std::string_view id) const;
    // Its waiting, claimed and cancellation files; the id is not checked.
    void removeRequestArtifacts(std::string_view id) const;
    // Files the receipt of the request `id`: written pending, the request's files removed, then
    // put in place without ever replacing a receipt already there (a receipt, once filed, is the
    // answer). The same receipt there, or one a requester recovered into place (and may have
    // taken), ends it; a different one throws AgentBridgeError with `differentReceipt`.
    void fileReceipt(std::string_view id, const Bytes& bytes, std::size_t maximumBytes, std::string_view differentReceipt) const;
    // Puts a receipt a finish left pending in place (removing the request's files first), unless
    // a receipt is already there or the app's own finish, still running, placed it first.
    void recoverPendingReceipt(std::string_view id) const;
    // Gives a receipt just put in place its private mode, unless its requester took it already:
    // once filed, the answer is given.
    static void setModeUnlessTaken(const std::filesystem::path& receipt);

private:
    std::filesystem::path root_;
    std::vector<std::string> ownFolders_;
    HomeFolder::OwnNames removable_;
};

}  // namespace vantle
