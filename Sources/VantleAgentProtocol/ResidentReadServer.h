#pragma once

// The app side of the resident read lane: listens on the socket, admits only peers that the
// kernel records as this user holding the protected group (ProtectedGroup::isHeldByPeer) and
// that then pass the attestor, reads one request per connection, and writes one framed answer
// from the handler. At most eight connections are served at once; further clients wait in the
// backlog. A client whose whole request has not arrived within requestDeadline is dropped
// without an answer, so slow connections cannot hold the slots.

#include "VantleAgentProtocol/ResidentReadPeer.h"
#include "VantleAgentProtocol/ResidentReadProtocol.h"
#include "VantlePlatform/Base/Error.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

namespace vantle {

class UnixSocketListener;

enum class ResidentReadServerStartErrorCase { socketFailed, unsafeDirectory, unsafeExistingEntry, pathTooLong };

class ResidentReadServer {
public:
    static constexpr std::int32_t refusedExitCode = 77;
    static constexpr std::int32_t malformedExitCode = 64;
    static constexpr std::string_view refusedMessage = "Vantle answers this lane only for its own signed companion CLI";
    static constexpr std::string_view malformedMessage = "Malformed resident read request";
    // From the moment an admitted peer's request is read: the time for the whole of it, however
    // its bytes come. Refused peers get as long to be drained before their connection closes.
    static constexpr std::chrono::seconds requestDeadline{5};

    class StartError : public CaseDetailError<ResidentReadServerStartErrorCase, int> {
    public:
        explicit StartError(Case c, int errorNumber = 0);
        // The errno of socketFailed, else 0.
        int errorNumber() const noexcept { return detail(); }
    };

    // Called from up to eight threads at once; it must not throw (an exception drops the
    // connection without an answer).
    using Handler = std::function<ResidentReadResult(const ResidentReadRequest&, const ResidentReadPeer&)>;

    ResidentReadServer(std::filesystem::path socketPath, std::shared_ptr<const ResidentReadPeerAttesting> attestor, Handler handler);
    // Stops the server and waits for the connections in service to finish.
    ~ResidentReadServer();
    ResidentReadServer(const ResidentReadServer&) = delete;
    ResidentReadServer& operator=(const ResidentReadServer&) = delete;

    // Returns once the socket listens and the accept thread runs. Throws StartError.
    void start();
    // Idempotent; removes the socket file. Connections already in service finish normally.
    void stop();

    const std::filesystem::path& socketPath() const noexcept { return socketPath_; }

private:
    void acceptLoop(UnixSocketListener& listener);
    void serve(int connection);
    bool isStopped();

    std::filesystem::path socketPath_;
    std::shared_ptr<const ResidentReadPeerAttesting> attestor_;
    Handler handler_;

    std::mutex lock_;                               // guards listener_, stopped_ and acceptThread_
    std::shared_ptr<UnixSocketListener> listener_;  // shared with the accept thread
    bool stopped_ = false;
    std::thread acceptThread_;

    std::counting_semaphore<8> slots_{8};
    std::mutex workersLock_;
    std::condition_variable workersIdle_;
    int activeWorkers_ = 0;
};

}  // namespace vantle
