/*
 * Connects, listens, reads and writes on Unix stream sockets, with whole-stream reads bounded in
 * size and, if asked, in time. Where the recorded group matters, the protected group is raised
 * only around the connect or listen call in which the kernel records it for the peer to read.
 * Received bytes are treated as secret: buffers left behind are wiped and an incomplete read
 * yields no bytes. A listener owns its socket file as well as its descriptor and removes both
 * together; interrupt wakes a waiting accept, and close comes after it.
 */
#include "VantlePlatform/Net/UnixSocket.h"

#include "VantlePlatform/Base/RealUser.h"
#include "VantlePlatform/Base/BootClock.h"
#include "VantlePlatform/Net/NoSignalWrite.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

namespace vantle {

namespace {

// Waits until the descriptor can be read or the deadline passes; false when it passed.
bool readableBefore(int descriptor, std::int64_t deadline) noexcept {
    for (;;) {
        // The time left is worked out anew each round, so signals and short waits never extend the
        // deadline.
        const std::int64_t left = deadline - bootClockMilliseconds();
        if (left <= 0) return false;
        pollfd entry{descriptor, POLLIN, 0};
        // Waits of at most a minute keep the cast to int in range: 150,000 ms left becomes waits
        // of 60,000, 60,000 and 30,000.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left, 60'000)));
        // A hang-up also counts as ready, so the read that follows sees the end of the stream.
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return true;  // the read that follows reports the failure
    }
}

// The number is shown for the same cases that carriesErrorNumber accepts; a new case belongs in
// both.
std::string sentenceFor(UnixSocketError::Case c, int errorNumber) {
    const std::string number = " (errno " + std::to_string(errorNumber) + ")";
    switch (c) {
    case UnixSocketError::Case::pathTooLong: return "The socket path is too long";
    case UnixSocketError::Case::couldNotOpen: return "The socket could not be opened" + number;
    case UnixSocketError::Case::couldNotConnect: return "The socket could not be reached" + number;
    case UnixSocketError::Case::occupied: return "Something other than this user's socket is in the socket's place";
    case UnixSocketError::Case::couldNotListen: return "The socket could not listen" + number;
    }
    return "The socket failed";
}

// For the other cases the constructor stores 0 as the detail, whatever number it was given.
bool carriesErrorNumber(UnixSocketError::Case c) {
    return c == UnixSocketError::Case::couldNotOpen || c == UnixSocketError::Case::couldNotConnect ||
           c == UnixSocketError::Case::couldNotListen;
}

std::optional<sockaddr_un> addressOf(const std::filesystem::path& path) {
    // This check is what bounds the memcpy below.
    if (!UnixSocket::fitsAddress(path)) return std::nullopt;
    const std::string& text = path.native();
    sockaddr_un result{};
    result.sun_family = AF_UNIX;
    std::memcpy(result.sun_path, text.data(), text.size());
    return result;
}

// A signal can interrupt a connect that waits for room in the listener's backlog; the same call is
// then made again.
int connectRetrying(int descriptor, const sockaddr_un& address) {
    int connected;
    do {
        connected = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    return connected;
}

// An old socket of this user is removed; a missing entry is fine; anything else stays and is
// refused.
void removeStaleSocket(const std::filesystem::path& path) {
    // lstat judges a link itself and not its target, so a link in the socket's place is refused
    // even when it leads to a socket.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return;
        throw UnixSocketError(UnixSocketError::Case::occupied);
    }
    if (!S_ISSOCK(info.st_mode) || info.st_uid != realUserId()) throw UnixSocketError(UnixSocketError::Case::occupied);
    (void)::unlink(path.c_str());
}

// Reads until the peer ends the stream; with a deadline, the whole stream must end before it.
UnixSocket::StreamRead readStream(int descriptor, std::size_t limit, std::optional<std::int64_t> deadline) {
    using UnixSocket::StreamRead;
    std::array<std::uint8_t, 16384> scratch{};
    StreamRead result;
    result.end = StreamRead::End::complete;
    for (;;) {
        if (deadline && !readableBefore(descriptor, *deadline)) {
            result.end = StreamRead::End::late;
            break;
        }
        const ssize_t count = ::read(descriptor, scratch.data(), scratch.size());
        if (count == 0) break;
        if (count < 0) {
            // A signal is no failure; with a deadline, the next round checks the time again.
            if (errno == EINTR) continue;
            // With a deadline, a receive time-out of the socket itself counts against the
            // deadline, not as a failure of the peer's request.
            if (deadline && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            // Without a deadline, the socket's own receive time-out ends up here as a failure.
            result.end = StreamRead::End::failed;
            break;
        }
        // Exactly `limit` bytes are accepted. With a limit of 10 and 8 gathered, a read of 3 fails
        // the whole stream.
        if (result.bytes.size() + static_cast<std::size_t>(count) > limit) {
            result.end = StreamRead::End::failed;
            break;
        }
        Bytes& gathered = result.bytes;
        // Growing a buffer copies it and frees the old block unwiped: reserve in steps and
        // wipe what is left behind.
        if (gathered.capacity() < gathered.size() + static_cast<std::size_t>(count)) {
            Bytes larger;
            // Doubles the capacity, but never past the limit: a first read of 100 bytes reserves
            // 100, a further 50 reserves 200, or 180 if that is the limit. The check above ensures
            // that the capped size still holds the new bytes, so the insert below does not
            // reallocate.
            larger.reserve(
                std::min(limit, std::max<std::size_t>(gathered.capacity() * 2, gathered.size() + static_cast<std::size_t>(count))));
            larger.assign(gathered.begin(), gathered.end());
            // Must come before the swap, after which the old block is freed with `larger`.
            wipeBytes(gathered);
            gathered.swap(larger);
        }
        gathered.insert(gathered.end(), scratch.begin(), scratch.begin() + count);
    }
    wipeBytes(scratch.data(), scratch.size());
    // Part of a stream is never handed out: a late or failed read returns empty bytes.
    if (result.end != StreamRead::End::complete) {
        wipeBytes(result.bytes);
        result.bytes.clear();
    }
    return result;
}

}  // namespace

UnixSocketError::UnixSocketError(Case c, int errorNumber)
    : CaseDetailError(c, sentenceFor(c, errorNumber), carriesErrorNumber(c) ? errorNumber : 0) {}

// Tells an absent listener from other failures: no file, a path through something that is no
// folder, or a file that refuses. connect also reports ECONNREFUSED for a file that is not this
// user's socket, so that counts here too.
bool UnixSocketError::nobodyListens() const noexcept {
    return kind() == Case::couldNotConnect && (detail() == ENOENT || detail() == ENOTDIR || detail() == ECONNREFUSED);
}

bool PeerCredentials::isCurrentUser() const noexcept { return uid == realUserId(); }

namespace UnixSocket {

bool fitsAddress(const std::filesystem::path& path) noexcept {
    const std::string& text = path.native();
    return !text.empty() && text.size() <= maximumPathBytes;
}

FileDescriptor connect(const std::filesystem::path& path, std::chrono::seconds timeouts, RecordedGroup recorded) {
    auto address = addressOf(path);
    if (!address) throw UnixSocketError(UnixSocketError::Case::pathTooLong);
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) throw UnixSocketError(UnixSocketError::Case::couldNotOpen, errno);
    // Set before connecting because the send time-out also bounds a connect that waits on a full
    // backlog.
    setTimeouts(socket.get(), timeouts);
    if (recorded == RecordedGroup::asRunning) {
        if (connectRetrying(socket.get(), *address) != 0) throw UnixSocketError(UnixSocketError::Case::couldNotConnect, errno);
        return socket;
    }
    // The socket file is found without the group and without following a link; the connect then
    // reaches that very file through this process's own descriptor of it, so nothing a caller
    // put in the path is resolved while the group is held.
    FileDescriptor file(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) throw UnixSocketError(UnixSocketError::Case::couldNotConnect, errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) throw UnixSocketError(UnixSocketError::Case::couldNotConnect, errno);
    // O_PATH with O_NOFOLLOW opens a final link itself, so a link fails the socket test here.
    if (!S_ISSOCK(info.st_mode) || info.st_uid != realUserId()) throw UnixSocketError(UnixSocketError::Case::couldNotConnect, ECONNREFUSED);
    // For descriptor 7 the address is "/proc/self/fd/7". `file` has to stay open until the connect
    // is done, or the name would lead nowhere.
    auto byDescriptor = addressOf("/proc/self/fd/" + std::to_string(file.get()));
    if (!byDescriptor) throw UnixSocketError(UnixSocketError::Case::pathTooLong);
    int result = 0, failure = 0;
    {
        const ProtectedGroup::Scope holding;
        result = connectRetrying(socket.get(), *byDescriptor);
        // Saved inside the scope, since putting the group down makes system calls that may change
        // errno.
        failure = errno;
    }
    if (result != 0) throw UnixSocketError(UnixSocketError::Case::couldNotConnect, failure);
    return socket;
}

std::pair<FileDescriptor, FileDescriptor> pair() {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw UnixSocketError(UnixSocketError::Case::couldNotOpen, errno);
    return {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

// These are the ids the kernel recorded when the connection was made, not those the peer has now.
std::optional<PeerCredentials> peerCredentials(int connection) noexcept {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
        return std::nullopt;
    }
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

// Each limit applies to a single read or write, not to a whole exchange, and zero means no limit.
// A refusal by the kernel is ignored.
void setTimeouts(int descriptor, std::chrono::seconds timeouts) noexcept {
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeouts.count());
    (void)::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    (void)::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

std::optional<Bytes> readAll(int descriptor, std::size_t limit) {
    StreamRead read = readStream(descriptor, limit, std::nullopt);
    if (read.end != StreamRead::End::complete) return std::nullopt;
    // The move hands over the buffer itself; returning the member plainly would copy it and leave
    // the original to be freed unwiped.
    return std::move(read.bytes);
}

StreamRead readAllWithin(int descriptor, std::size_t limit, std::chrono::milliseconds within) {
    // The deadline is fixed once here, so a peer that sends a little at a time gains no extra
    // time.
    return readStream(descriptor, limit, bootClockMilliseconds() + within.count());
}

bool writeAll(int descriptor, ByteView bytes) noexcept {
    // Nothing is sent for empty bytes, so true does not show that the peer is still there.
    if (bytes.empty()) return true;
    return writeAllNoSignal(descriptor, bytes) == 0;
}

// Gives the peer's read its end of stream, while this side can still read the answer.
bool shutdownWrite(int descriptor) noexcept { return ::shutdown(descriptor, SHUT_WR) == 0; }

// Closing a Unix socket with unread bytes gives the peer a connection reset, which could cost it
// the last answer. So this ends the sending side first, then reads and discards what the peer
// still sends.
void drainBeforeClose(int descriptor, std::chrono::milliseconds within) noexcept {
    const std::int64_t deadline = bootClockMilliseconds() + within.count();
    (void)::shutdown(descriptor, SHUT_WR);
    std::array<std::uint8_t, 4096> scratch{};
    std::size_t total = 0;
    // Stops once more than 1 MiB has been discarded, so a peer that keeps sending cannot hold the
    // caller even within the time.
    while (total <= 1024 * 1024) {
        if (!readableBefore(descriptor, deadline)) break;
        const ssize_t count = ::read(descriptor, scratch.data(), scratch.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        total += static_cast<std::size_t>(count);
    }
    wipeBytes(scratch.data(), scratch.size());
}

}  // namespace UnixSocket

UnixSocketListener::UnixSocketListener(std::filesystem::path path, FileDescriptor descriptor) noexcept
    : path_(std::move(path)), descriptor_(std::move(descriptor)) {}

UnixSocketListener::UnixSocketListener(UnixSocketListener&& other) noexcept
    : path_(std::move(other.path_)), descriptor_(std::move(other.descriptor_)) {}

UnixSocketListener& UnixSocketListener::operator=(UnixSocketListener&& other) noexcept {
    if (this != &other) {
        // Runs before path_ is replaced, because it removes the file at the old path.
        close();
        path_ = std::move(other.path_);
        descriptor_ = std::move(other.descriptor_);
    }
    return *this;
}

UnixSocketListener::~UnixSocketListener() { close(); }

UnixSocketListener UnixSocketListener::listen(const std::filesystem::path& path, int backlog, UnixSocket::RecordedGroup recorded) {
    auto address = addressOf(path);
    if (!address) throw UnixSocketError(UnixSocketError::Case::pathTooLong);
    // bind fails on a path that already exists, even when no process listens there any more.
    removeStaleSocket(path);

    FileDescriptor descriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (descriptor.get() < 0) throw UnixSocketError(UnixSocketError::Case::couldNotOpen, errno);
    // Peers see the group that was effective when listen was called, so only that call needs the
    // scope; bind and chmod run without it.
    const auto listenRecording = [&] {
        if (recorded == UnixSocket::RecordedGroup::asRunning) return ::listen(descriptor.get(), backlog);
        const ProtectedGroup::Scope holding;
        return ::listen(descriptor.get(), backlog);
    };
    // The mode is narrowed between bind and listen: until listen, the kernel refuses connections,
    // so nobody can connect while the file still has the mode the umask gave it.
    if (::bind(descriptor.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
        listenRecording() != 0) {
        // Saved first, because closing and unlinking may change errno.
        const int failure = errno;
        descriptor.reset();
        ::unlink(path.c_str());
        throw UnixSocketError(UnixSocketError::Case::couldNotListen, failure);
    }
    return UnixSocketListener(path, std::move(descriptor));
}

std::optional<FileDescriptor> UnixSocketListener::accept() {
    for (;;) {
        const int connection = ::accept4(descriptor_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) return FileDescriptor(connection);
        // An interrupted wait or a connection given up early does not end the caller's loop.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Other failures return nothing, including the one accept reports once interrupt has shut
        // the socket down.
        return std::nullopt;
    }
}

// Only wakes the accept and leaves the descriptor open, so a thread still inside accept cannot
// meet a reused descriptor number. The file is left for close to remove.
void UnixSocketListener::interrupt() noexcept {
    if (descriptor_.get() < 0) return;
    (void)::shutdown(descriptor_.get(), SHUT_RDWR);
    // A second way to wake the accept: a brief connection to the listener's own path. Its result
    // does not matter.
    if (auto address = addressOf(path_)) {
        const int wake = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (wake >= 0) {
            (void)::connect(wake, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
            ::close(wake);
        }
    }
}

void UnixSocketListener::close() noexcept {
    // A second close does nothing, so it cannot remove a file that another listener has since put
    // at the same path.
    if (descriptor_.get() < 0) return;
    descriptor_.reset();
    ::unlink(path_.c_str());
}

}  // namespace vantle
