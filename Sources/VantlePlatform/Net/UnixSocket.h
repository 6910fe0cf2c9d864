#pragma once

// Unix stream sockets between this user's own processes: connecting and listening at a path,
// time-outs, whole reads and writes, and who the peer is as the kernel recorded it when the
// connection was made (SO_PEERCRED), which the peer cannot forge.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Files/FileDescriptor.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <sys/types.h>
#include <utility>

namespace vantle {

enum class UnixSocketErrorCase {
    pathTooLong,      // empty, or longer than UnixSocket::maximumPathBytes
    couldNotOpen,     // socket() failed
    couldNotConnect,  // connect() failed
    occupied,         // something other than an old socket of this user is in the listener's place
    couldNotListen,   // bind, the mode change or listen failed
};

class UnixSocketError : public CaseDetailError<UnixSocketErrorCase, int> {
public:
    UnixSocketError(Case c, int errorNumber = 0);
    // The errno of couldNotOpen, couldNotConnect and couldNotListen, else 0.
    int errorNumber() const noexcept { return detail(); }
    // A failed connect because nobody listens there: no socket file (ENOENT, ENOTDIR) or a
    // refused connection (ECONNREFUSED).
    bool nobodyListens() const noexcept;
};

// The process at the other end of a connected Unix socket, as the kernel recorded it at connect
// time (or at socketpair).
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    // The peer runs as the real user of this process.
    bool isCurrentUser() const noexcept;
    friend bool operator==(const PeerCredentials&, const PeerCredentials&) = default;
};

namespace UnixSocket {

// Both sides refuse longer paths, so that the address holds the whole path on every platform
// the lanes speak with.
inline constexpr std::size_t maximumPathBytes = 103;

// Non-empty and at most maximumPathBytes bytes.
bool fitsAddress(const std::filesystem::path& path) noexcept;

// What the kernel records of this end for its peer (SO_PEERCRED), at connect or listen.
enum class RecordedGroup {
    asRunning,       // the calling thread's groups as they are
    protectedGroup,  // the protected group, raised for the connect or listen alone (ProtectedGroup::Scope)
};

// A stream socket (close-on-exec) connected to the path. The receive and send time-outs are set
// before connecting, so a full backlog holds the caller at most that long. Throws
// UnixSocketError: pathTooLong, couldNotOpen, couldNotConnect (EINTR is retried). With
// RecordedGroup::protectedGroup the path is resolved without the group, without following a
// symbolic link, and must name a socket of this user; only the connect itself holds the group.
FileDescriptor connect(const std::filesystem::path& path, std::chrono::seconds timeouts, RecordedGroup recorded = RecordedGroup::asRunning);

// Two connected stream sockets (close-on-exec). Throws UnixSocketError(couldNotOpen).
std::pair<FileDescriptor, FileDescriptor> pair();

// The peer of a connected socket; nothing when the kernel does not say.
std::optional<PeerCredentials> peerCredentials(int connection) noexcept;

// Receive and send time-outs in whole seconds; failures are ignored.
void setTimeouts(int descriptor, std::chrono::seconds timeouts) noexcept;

// Reads until the peer ends the stream. Nothing on a read error, a time-out or more than
// `limit` bytes. The scratch buffer is wiped on every path, and so are the bytes gathered when
// the read fails.
std::optional<Bytes> readAll(int descriptor, std::size_t limit);

// How a read to the end of the stream within a time ended.
struct StreamRead {
    enum class End {
        complete,  // the peer ended its stream in time; `bytes` holds all of it
        failed,    // a read error or more than the limit
        late,      // the stream had not ended when the time was up, however the bytes came
    };
    End end = End::failed;
    Bytes bytes;  // empty unless complete
};

// As readAll, but the whole stream must have ended within `within` of the call (a boot-clock
// deadline, not a time-out per read), so a peer that trickles its bytes cannot hold the reader.
StreamRead readAllWithin(int descriptor, std::size_t limit, std::chrono::milliseconds within);

// Writes every byte (SIGPIPE never raised); false on any error but EINTR.
bool writeAll(int descriptor, ByteView bytes) noexcept;

// Ends this side's sending; false when the socket refuses.
bool shutdownWrite(int descriptor) noexcept;

// Closing a Unix socket that still holds unread bytes resets the peer's connection on Linux,
// and the peer then loses the answer it has not read yet. So this ends the sending side and
// reads and drops what the peer sent, at most 1 MiB and for at most `within` in all; the caller
// closes afterwards.
void drainBeforeClose(int descriptor, std::chrono::milliseconds within) noexcept;

}  // namespace UnixSocket

// A listening Unix stream socket at a path, mode 0600. The socket file is removed when the
// listener is closed.
class UnixSocketListener {
public:
    // Replaces an old socket of this user at the path (a crash leaves one behind); anything else
    // there is refused. Then binds, sets mode 0600 and listens. Throws UnixSocketError:
    // pathTooLong, occupied, couldNotOpen, couldNotListen (the path is removed again then).
    // With RecordedGroup::protectedGroup only the listen itself holds the group, so the kernel
    // records it for every client that connects.
    static UnixSocketListener listen(const std::filesystem::path& path, int backlog = 64,
                                     UnixSocket::RecordedGroup recorded = UnixSocket::RecordedGroup::asRunning);

    UnixSocketListener(UnixSocketListener&& other) noexcept;
    UnixSocketListener& operator=(UnixSocketListener&& other) noexcept;
    UnixSocketListener(const UnixSocketListener&) = delete;
    UnixSocketListener& operator=(const UnixSocketListener&) = delete;
    ~UnixSocketListener();

    // Waits for the next connection (close-on-exec); EINTR and aborted connections are retried.
    // Nothing on any other failure, which includes an interrupted listener.
    std::optional<FileDescriptor> accept();

    // Wakes a thread blocked in accept, from any thread: the listener is shut down (which ends
    // a blocked accept on Linux) and connected to once (which covers an accept not yet begun).
    // The descriptor stays open, so its number cannot be handed out again while that thread may
    // still use it; close it once that thread has ended.
    void interrupt() noexcept;

    // Closes the descriptor and removes the socket file. Idempotent.
    void close() noexcept;

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    UnixSocketListener(std::filesystem::path path, FileDescriptor descriptor) noexcept;

    std::filesystem::path path_;
    FileDescriptor descriptor_;
};

}  // namespace vantle
