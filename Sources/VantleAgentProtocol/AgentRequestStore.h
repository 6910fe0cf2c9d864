#pragma once

// The file queue of the agent bridge: requests travel from the command-line tool to the app,
// terminal receipts travel back. No lock and no daemon: every step creates a file by an atomic
// write or moves one by a rename inside the root, so the folder that holds a request's file says
// who owns the request.
//
//   inbox/<id>.json          waiting to be claimed          (enqueue)
//   active/<id>.json         claimed by the app              (claimNext)
//   cancellations/<id>.cancel the requester stopped waiting  (requestCancellation)
//   receipts/.<id>.pending   a receipt being put in place    (finish)
//   receipts/<id>.json       the terminal receipt            (finish)

#include "VantleAgentProtocol/AgentSecretReceipt.h"
#include "VantleAgentProtocol/AgentSecretRequest.h"
#include "VantleAgentProtocol/RequestQueueFolders.h"

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace vantle {

class AgentRequestStore {
public:
    // A missing root means defaultRootPath().
    explicit AgentRequestStore(std::optional<std::filesystem::path> rootPath = std::nullopt);

    // <Application Support>/Vantle/AgentBridge/v1. Throws UserFoldersError when the user has no
    // home folder.
    static std::filesystem::path defaultRootPath();
    const std::filesystem::path& rootPath() const noexcept { return queue_.root(); }

    // Makes the root, "inbox", "active", "cancellations" and "receipts" private folders.
    void prepare() const;

    void enqueue(const AgentSecretRequest& request, BridgeDate now) const;
    bool hasWaitingRequest() const noexcept;
    // The oldest valid claimed request, else the oldest valid waiting request moved to "active",
    // else nothing. Answers every cancelled, expired or invalid request it meets on the way.
    // Waiting requests are listed (and each read) once, and that sorted listing serves the claims
    // that follow until it is used up; each of those claims reads only the request it takes, again,
    // and skips it when it has been answered or withdrawn meanwhile. So draining N requests costs
    // N log N, not N squared; a request filed after a listing waits for the next one (it is the
    // newest anyway, unless its requester's clock runs behind). Copies of a store share the listing.
    std::optional<AgentSecretRequest> claimNext(BridgeDate now) const;
    bool isClaimed(std::string_view id) const;
    void requestCancellation(std::string_view id) const;
    bool cancellationRequested(std::string_view id) const;
    bool requestArtifactsRemain(std::string_view id) const;
    void finish(const AgentSecretReceipt& receipt) const;
    std::optional<AgentSecretReceipt> receipt(std::string_view id) const;
    void removeReceipt(std::string_view id) const;
    void acknowledgeReceipt(std::string_view id) const;

    // What the store makes of the bytes of a request file named "<stem>.json", stem a valid
    // request id, before any rule about time or cancellation: the request, when the bytes decode
    // and name that id; otherwise, when they do not decode but still name the fields a receipt
    // copies (and no other id), the rejection that answers its waiter, with the decoding
    // failure's sentence as its message, if that receipt passes its own check; otherwise nothing,
    // and the file is only removed.
    struct RequestFileReading {
        std::optional<AgentSecretRequest> request;
        std::optional<AgentSecretReceipt> rejection;
    };
    static RequestFileReading readRequestFile(ByteView bytes, std::string_view stem, BridgeDate now);
    // The terminal receipt with which the store answers a request it will not hand out
    // (cancelled, expired or rejected), completed at `now` held inside the window a receipt may
    // claim. Checks nothing.
    static AgentSecretReceipt storeReceipt(const AgentSecretRequest& request, AgentRequestTerminalStatus status, std::string_view message,
                                           BridgeDate now);
    // Reads the bytes of a receipt file named "<id>.json": the receipt when it decodes, passes its
    // check and names that id. Throws the decoder's or the check's error, or
    // AgentBridgeError::invalid("The agent receipt filename does not match its ID").
    static AgentSecretReceipt readReceiptFile(ByteView bytes, std::string_view id);

private:
    struct Entry {
        AgentSecretRequest request;
        std::filesystem::path file;
    };

    // The request in one queue file when it may be handed out; otherwise the file is answered or
    // removed as its case asks, and nothing is returned.
    std::optional<Entry> validRequest(const std::filesystem::path& file, BridgeDate now) const;
    std::vector<Entry> validRequests(const std::filesystem::path& folder, BridgeDate now) const;
    void recoverPendingReceipt(std::string_view id) const;

    struct WaitingListing {
        std::mutex lock;
        std::deque<Entry> entries;  // oldest first; what is left of the last listing of "inbox"
    };

    RequestQueueFolders queue_;
    std::shared_ptr<WaitingListing> waiting_;
};

}  // namespace vantle
