/*
 * Serves the resident read socket: one thread accepts connections and gives each to a detached
 * worker, which checks the peer, reads one request, calls the handler and writes one frame. lock_
 * guards the listener, the accept thread and the stop flag, while workersLock_ guards the count of
 * workers. Semaphore slots bound how many workers run at once. stop ends accepting but does not
 * wait for workers; the destructor does, because they use this object.
 */
#include "VantleAgentProtocol/ResidentReadServer.h"

#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantlePlatform/Process/ThreadName.h"
#include "VantlePlatform/Net/UnixSocket.h"

#include <chrono>
#include <string>

namespace vantle {

namespace {

std::string startSentence(ResidentReadServer::StartError::Case c, int errorNumber) {
    using Case = ResidentReadServer::StartError::Case;
    switch (c) {
    case Case::socketFailed: return "The resident read socket could not be opened (errno " + std::to_string(errorNumber) + ")";
    case Case::unsafeDirectory: return "The resident read folder is not a private folder of this user";
    case Case::unsafeExistingEntry: return "Something other than this user's socket is in the resident read socket's place";
    case Case::pathTooLong: return "The resident read socket path is too long";
    }
    return "The resident read socket could not be opened";
}

// The socket's folder: created with its missing parents (0700) when absent, then it must be a
// real folder of this user, tightened to 0700.
void prepareFolder(const std::filesystem::path& folder) {
    try {
        PrivateFiles::ensureDirectory(folder, PrivateFiles::ModePolicy::tighten);
    } catch (const std::exception&) {
        // Whatever went wrong, a failed creation included, is reported as this one case.
        throw ResidentReadServer::StartError(ResidentReadServer::StartError::Case::unsafeDirectory);
    }
}

ResidentReadServer::StartError startErrorOf(const UnixSocketError& error) {
    using Case = ResidentReadServer::StartError::Case;
    switch (error.kind()) {
    case UnixSocketError::Case::pathTooLong: return ResidentReadServer::StartError(Case::pathTooLong);
    case UnixSocketError::Case::occupied: return ResidentReadServer::StartError(Case::unsafeExistingEntry);
    case UnixSocketError::Case::couldNotOpen:
    case UnixSocketError::Case::couldNotConnect:
    case UnixSocketError::Case::couldNotListen: break;
    }
    // The remaining kinds share socketFailed, the only case whose error number is kept.
    return ResidentReadServer::StartError(Case::socketFailed, error.errorNumber());
}

}  // namespace

ResidentReadServer::StartError::StartError(Case c, int errorNumber)
    : CaseDetailError(c, startSentence(c, errorNumber), c == Case::socketFailed ? errorNumber : 0) {}

// Nothing is opened until start. A null attestor is accepted, and serve then refuses every
// connection.
ResidentReadServer::ResidentReadServer(std::filesystem::path socketPath, std::shared_ptr<const ResidentReadPeerAttesting> attestor,
                                       Handler handler)
    : socketPath_(std::move(socketPath)), attestor_(std::move(attestor)), handler_(std::move(handler)) {}

ResidentReadServer::~ResidentReadServer() {
    stop();
    std::unique_lock guard(workersLock_);
    // Workers are detached and cannot be joined, so the count is what shows that none of them
    // still uses this object. A handler that does not return holds up destruction.
    workersIdle_.wait(guard, [&] { return activeWorkers_ == 0; });
}

// Opens the socket and starts accepting; a call while already listening does nothing. If the path,
// the folder or the listening fails, no member has been changed yet, so start can be called again.
// It can also follow a stop.
void ResidentReadServer::start() {
    {
        std::lock_guard guard(lock_);
        if (listener_) return;  // already listening
    }
    if (!UnixSocket::fitsAddress(socketPath_)) throw StartError(StartError::Case::pathTooLong);
    prepareFolder(socketPath_.parent_path());
    std::shared_ptr<UnixSocketListener> listener;
    try {
        listener =
            std::make_shared<UnixSocketListener>(UnixSocketListener::listen(socketPath_, 64, UnixSocket::RecordedGroup::protectedGroup));
    } catch (const UnixSocketError& error) {
        throw startErrorOf(error);
    }

    std::lock_guard guard(lock_);
    listener_ = std::move(listener);
    // Cleared before the thread exists; after an earlier stop, the new loop would otherwise see
    // the old flag and end.
    stopped_ = false;
    // The thread holds its own reference, so the listener outlives stop taking it out of the
    // member.
    acceptThread_ = std::thread([this, listener = listener_] {
        ThreadName::setForCurrentThread("vt-rr-accept");
        acceptLoop(*listener);
    });
}

// Takes the listener and the thread out under the lock, so a repeated call finds neither and does
// nothing more. The join happens outside the lock, because the accept loop takes the same lock in
// isStopped and would otherwise never end.
void ResidentReadServer::stop() {
    std::shared_ptr<UnixSocketListener> listener;
    std::thread acceptThread;
    {
        std::lock_guard guard(lock_);
        listener = std::move(listener_);
        stopped_ = true;
        acceptThread = std::move(acceptThread_);
    }
    // Wake the accept thread so it sees the stop.
    if (listener) listener->interrupt();
    // The listener is closed only after the accept thread has ended, so that thread can never
    // accept on a descriptor number that the process has handed out again.
    if (acceptThread.joinable()) {
        // A thread cannot join itself.
        if (acceptThread.get_id() == std::this_thread::get_id())
            acceptThread.detach();
        else
            acceptThread.join();
    }
    if (listener) listener->close();
}

bool ResidentReadServer::isStopped() {
    std::lock_guard guard(lock_);
    return stopped_;
}

void ResidentReadServer::acceptLoop(UnixSocketListener& listener) {
    for (;;) {
        std::optional<FileDescriptor> connection = listener.accept();
        if (!connection) {
            if (isStopped()) return;
            // Accepting failed without a stop; the pause keeps a lasting failure from turning this
            // loop into a busy one.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (isStopped()) return;
        // While eight connections are in service the next one waits here, in the backlog.
        while (!slots_.try_acquire_for(std::chrono::milliseconds(100))) {
            // Returning closes the accepted connection unanswered. The wait is cut into 100 ms
            // pieces so that a stop is noticed even while every slot stays taken.
            if (isStopped()) return;
        }
        {
            std::lock_guard guard(workersLock_);
            // Counted here and not in the worker: otherwise the destructor could see zero while a
            // new thread had yet to run.
            ++activeWorkers_;
        }
        // The slot is released while the worker still counts as active, and the notification is
        // sent under the lock. The destructor therefore cannot go on and destroy the semaphore or
        // the condition variable while they are in use here.
        auto finish = [this] {
            slots_.release();
            std::lock_guard guard(workersLock_);
            if (--activeWorkers_ == 0) workersIdle_.notify_all();
        };
        try {
            std::thread([this, connection = std::move(*connection), finish]() mutable {
                serve(connection.get());
                // Closed before the slot is given back, so open connections stay within the limit.
                // finish comes last, as this object may be gone once it returns.
                connection.reset();
                finish();
            }).detach();
        } catch (const std::exception&) {
            // The connection was closed with the thread's function.
            finish();
        }
    }
}

void ResidentReadServer::serve(int connection) {
    UnixSocket::setTimeouts(connection, std::chrono::seconds(2));
    std::optional<ResidentReadPeer> peer;
    try {
        // The kernel's record comes first; the check of the running code is the second line.
        if (attestor_ && ProtectedGroup::isHeldByPeer(connection)) peer = attestor_->attest(connection);
    } catch (const std::exception&) {
        peer.reset();
    }
    ResidentReadResult result;
    if (!peer) {
        // A refused peer gets its answer without its request having been read.
        result = ResidentReadResult::error(std::string(refusedMessage), refusedExitCode);
    } else {
        UnixSocket::StreamRead read = UnixSocket::readAllWithin(connection, ResidentReadRequest::maximumEncodedBytes, requestDeadline);
        // Too slow: dropped unanswered, and the slot is free again.
        if (read.end == UnixSocket::StreamRead::End::late) return;
        if (read.end == UnixSocket::StreamRead::End::complete) {
            try {
                const ResidentReadRequest request = ResidentReadRequest::decode(read.bytes);
                result = handler_(request, *peer);
            } catch (const ResidentReadError&) {
                // A ResidentReadError thrown by the handler ends here too and is answered as a
                // malformed request.
                result = ResidentReadResult::error(std::string(malformedMessage), malformedExitCode);
            } catch (...) {
                // A handler that fails gives no answer; the client reports a malformed one.
                wipeBytes(read.bytes);
                return;
            }
            wipeBytes(read.bytes);
        } else {
            // Any end other than late or complete gets the malformed answer, and the handler is
            // not called.
            result = ResidentReadResult::error(std::string(malformedMessage), malformedExitCode);
        }
    }
    (void)UnixSocket::writeAll(connection, result.framed().exposedView());
    // The frame was a separate copy; this wipes the output the handler returned.
    result.scrub();
    // A refused client's request may still be unread, and closing a socket with unread input can
    // reset the connection before the client has read its answer.
    UnixSocket::drainBeforeClose(connection, requestDeadline);
}

}  // namespace vantle
