#include "VantleAgentProtocol/ResidentReadServer.h"

#include "VantleAgentProtocol/ResidentReadSocket.h"
#include "VantlePlatform/SecretBytes.h"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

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

// Creates the folder and its missing parents with mode 0700; failures show in the check that
// follows, not here.
void createFolders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path at = folder; !at.empty() && at != at.root_path(); at = at.parent_path()) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) == 0) break;
        missing.push_back(at);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) (void)::mkdir(it->c_str(), 0700);
}

void prepareFolder(const std::filesystem::path& folder) {
    using Case = ResidentReadServer::StartError::Case;
    createFolders(folder);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        throw ResidentReadServer::StartError(Case::unsafeDirectory);
    }
    if ((info.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) throw ResidentReadServer::StartError(Case::unsafeDirectory);
}

void removeStaleSocket(const std::filesystem::path& socketPath) {
    struct stat info {};
    if (::lstat(socketPath.c_str(), &info) != 0) {
        if (errno == ENOENT) return;
        throw ResidentReadServer::StartError(ResidentReadServer::StartError::Case::unsafeExistingEntry);
    }
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::getuid()) {
        throw ResidentReadServer::StartError(ResidentReadServer::StartError::Case::unsafeExistingEntry);
    }
    (void)::unlink(socketPath.c_str());
}

// On Linux, closing a Unix socket that still holds unread bytes resets the peer's connection,
// and the peer then loses the answer it has not read yet (a refused peer's request is never
// read). So the answer is ended first and what the peer sent is read and dropped, within the
// connection's time-outs and a bound.
void drainBeforeClose(int connection) {
    (void)::shutdown(connection, SHUT_WR);
    std::array<std::uint8_t, 4096> scratch {};
    std::size_t total = 0;
    while (total <= 1024 * 1024) {
        const ssize_t count = ::read(connection, scratch.data(), scratch.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        total += static_cast<std::size_t>(count);
    }
    wipeBytes(scratch.data(), scratch.size());
}

}  // namespace

ResidentReadServer::StartError::StartError(Case c, int errorNumber)
    : Error(startSentence(c, errorNumber)), kind_(c), errorNumber_(c == Case::socketFailed ? errorNumber : 0) {}

ResidentReadServer::ResidentReadServer(std::filesystem::path socketURL, std::shared_ptr<const ResidentReadPeerAttesting> attestor,
                                       Handler handler)
    : socketURL_(std::move(socketURL)), attestor_(std::move(attestor)), handler_(std::move(handler)) {}

ResidentReadServer::~ResidentReadServer() {
    stop();
    std::unique_lock guard(workersLock_);
    workersIdle_.wait(guard, [&] { return activeWorkers_ == 0; });
}

void ResidentReadServer::start() {
    {
        std::lock_guard guard(lock_);
        if (listener_ >= 0) return;  // already listening
    }
    auto address = ResidentReadSocket::address(socketURL_);
    if (!address) throw StartError(StartError::Case::pathTooLong);
    prepareFolder(socketURL_.parent_path());
    removeStaleSocket(socketURL_);

    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) throw StartError(StartError::Case::socketFailed, errno);
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::chmod(socketURL_.c_str(), 0600) != 0 || ::listen(descriptor, 64) != 0) {
        const int failure = errno;
        ::close(descriptor);
        ::unlink(socketURL_.c_str());
        throw StartError(StartError::Case::socketFailed, failure);
    }

    std::lock_guard guard(lock_);
    listener_ = descriptor;
    stopped_ = false;
    acceptThread_ = std::thread([this, descriptor] {
        (void)::pthread_setname_np(::pthread_self(), "vt-rr-accept");
        acceptLoop(descriptor);
    });
}

void ResidentReadServer::stop() {
    int descriptor = -1;
    std::thread acceptThread;
    {
        std::lock_guard guard(lock_);
        descriptor = listener_;
        listener_ = -1;
        stopped_ = true;
        acceptThread = std::move(acceptThread_);
    }
    if (descriptor >= 0) {
        // Wake the accept thread so it sees the stop: shutdown ends a blocked accept on Linux,
        // and the connection covers an accept that has not started yet.
        (void)::shutdown(descriptor, SHUT_RDWR);
        if (auto address = ResidentReadSocket::address(socketURL_)) {
            const int wake = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (wake >= 0) {
                (void)::connect(wake, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
                ::close(wake);
            }
        }
    }
    // The listener is closed only after the accept thread has ended, so that thread can never
    // accept on a descriptor number that the process has handed out again.
    if (acceptThread.joinable()) {
        if (acceptThread.get_id() == std::this_thread::get_id()) acceptThread.detach();
        else acceptThread.join();
    }
    if (descriptor >= 0) {
        ::close(descriptor);
        ::unlink(socketURL_.c_str());
    }
}

bool ResidentReadServer::isStopped() {
    std::lock_guard guard(lock_);
    return stopped_;
}

void ResidentReadServer::acceptLoop(int listener) {
    for (;;) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (isStopped()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (isStopped()) {
            ::close(connection);
            return;
        }
        // While eight connections are in service the next one waits here, in the backlog.
        while (!slots_.try_acquire_for(std::chrono::milliseconds(100))) {
            if (isStopped()) {
                ::close(connection);
                return;
            }
        }
        {
            std::lock_guard guard(workersLock_);
            ++activeWorkers_;
        }
        auto finish = [this, connection] {
            ::close(connection);
            slots_.release();
            std::lock_guard guard(workersLock_);
            if (--activeWorkers_ == 0) workersIdle_.notify_all();
        };
        try {
            std::thread([this, connection, finish] {
                serve(connection);
                finish();
            }).detach();
        } catch (const std::exception&) {
            finish();
        }
    }
}

void ResidentReadServer::serve(int connection) {
    ResidentReadSocket::setTimeouts(connection, 2);
    std::optional<ResidentReadPeer> peer;
    try {
        if (attestor_) peer = attestor_->attest(connection);
    } catch (const std::exception&) {
        peer.reset();
    }
    ResidentReadResult result;
    if (!peer) {
        result = ResidentReadResult::error(std::string(refusedMessage), refusedExitCode);
    } else if (auto bytes = ResidentReadSocket::readAll(connection, ResidentReadRequest::maximumEncodedBytes)) {
        try {
            const ResidentReadRequest request = ResidentReadRequest::decode(*bytes);
            result = handler_(request, *peer);
        } catch (const ResidentReadError&) {
            result = ResidentReadResult::error(std::string(malformedMessage), malformedExitCode);
        } catch (...) {
            // A handler that fails gives no answer; the client reports a malformed one.
            return;
        }
    } else {
        result = ResidentReadResult::error(std::string(malformedMessage), malformedExitCode);
    }
    Bytes frame = result.framed();
    (void)ResidentReadSocket::writeAll(connection, frame);
    wipeBytes(frame);
    result.scrub();
    drainBeforeClose(connection);
}

}  // namespace vantle
