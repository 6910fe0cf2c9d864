/*
 * Opens a path once and checks the type on that same descriptor before reading, so the file
 * checked is the file read.
 */
#include "VantlePlatform/Files/PlainFile.h"

#include "VantlePlatform/Files/FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vantle {

// SIZE_MAX - 1 and not SIZE_MAX, so that one more than the limit still fits in size_t.
std::optional<Bytes> readPlainFile(const std::filesystem::path& path) { return readPlainFile(path, SIZE_MAX - 1); }

std::optional<Bytes> readPlainFile(const std::filesystem::path& path, std::size_t maximumBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::optional<Bytes> out = Descriptors::readAll(fd, maximumBytes);
    ::close(fd);
    return out;
}

}  // namespace vantle
