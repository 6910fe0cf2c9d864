#include "VantlePlatform/Files/AppendLogFile.h"

#include "VantlePlatform/Base/RealUser.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Base/SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace vantle::AppendLogFile {

FileDescriptor open(const std::filesystem::path& folder, std::string_view name) {
    HomeFolder directory = HomeFolder::open(folder, mode_t{0700});
    const std::string fileName(name);
    FileDescriptor file(::openat(directory.descriptor(), fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.isOpen()) throw SystemError(errno, "open " + (folder / fileName).string());
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || status.st_uid != realUserId() || !S_ISREG(status.st_mode) || status.st_nlink != 1)
        throw SystemError(EPERM, "log file is not this user's own file: " + (folder / fileName).string());
    if ((status.st_mode & 07777) != 0600 && ::fchmod(file.get(), 0600) != 0)
        throw SystemError(errno, "chmod " + (folder / fileName).string());
    return file;
}

void appendLines(const HomeFolder& folder, std::string_view name, ByteView lines) {
    const std::string fileName(name);
    const std::string path = folder.pathOf(name).string();
    FileDescriptor file(::openat(folder.descriptor(), fileName.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.isOpen()) throw SystemError(errno, "open", path);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) throw SystemError(errno, "stat", path);
    if (!S_ISREG(status.st_mode) || status.st_uid != realUserId() || status.st_nlink != 1)
        throw SystemError(EPERM, "append to a file that is not this user's own:", path);
    std::string bytes(reinterpret_cast<const char*>(lines.data()), lines.size());
    if (status.st_size > 0) {
        char last = '\n';
        if (::pread(file.get(), &last, 1, status.st_size - 1) != 1) throw SystemError(errno, "read", path);
        if (last != '\n') bytes.insert(bytes.begin(), '\n');
    }
    if (const int failure = Descriptors::writeAll(file.get(), bytes.data(), bytes.size()); failure != 0) {
        // What a short write left (a full disk, a file-size limit) is cut off again, so the
        // journal holds whole lines only; cutting needs no space.
        (void)::ftruncate(file.get(), status.st_size);
        throw SystemError(failure, "write", path);
    }
    if (::fsync(file.get()) != 0) throw SystemError(errno, "fsync", path);
    if (::fchmod(file.get(), 0600) != 0) throw SystemError(errno, "chmod", path);
}

ssize_t readRecord(const FileDescriptor& file, std::uint8_t* into, std::size_t count) noexcept {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(file.get(), into + done, count - done, static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

namespace {

// The bytes written at offset 0, short and interrupted writes retried: how many went in before a
// failure (errno set), or all of them.
std::size_t writeAtStart(const FileDescriptor& file, const std::uint8_t* bytes, std::size_t count) noexcept {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = ::pwrite(file.get(), bytes + done, count - done, static_cast<off_t>(done));
        if (put < 0) {
            if (errno == EINTR) continue;
            return done;
        }
        if (put == 0) {
            errno = EIO;
            return done;
        }
        done += static_cast<std::size_t>(put);
    }
    return done;
}

}  // namespace

bool writeRecord(const FileDescriptor& file, ByteView bytes) noexcept {
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return false;
    const std::size_t before = static_cast<std::size_t>(status.st_size);
    std::vector<std::uint8_t> earlier(std::min(before, bytes.size()));
    if (readRecord(file, earlier.data(), earlier.size()) != static_cast<ssize_t>(earlier.size())) return false;
    const std::size_t done = writeAtStart(file, bytes.data(), bytes.size());
    if (done == bytes.size()) return ::fsync(file.get()) == 0;
    // A short write leaves the earlier record as it was: the bytes it overwrote are put back (a
    // rewrite of bytes the file holds needs no space) and what it added is cut off again.
    const int failure = errno;
    (void)writeAtStart(file, earlier.data(), std::min(done, earlier.size()));
    if (done > before) (void)::ftruncate(file.get(), status.st_size);
    (void)::fsync(file.get());
    errno = failure;
    return false;
}

}  // namespace vantle::AppendLogFile
