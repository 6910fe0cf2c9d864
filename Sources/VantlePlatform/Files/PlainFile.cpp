#include "VantlePlatform/Files/PlainFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vantle {

std::optional<Bytes> readPlainFile(const std::filesystem::path& path) { return readPlainFile(path, SIZE_MAX - 1); }

std::optional<Bytes> readPlainFile(const std::filesystem::path& path, std::size_t maximumBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    Bytes out;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        if (static_cast<std::size_t>(got) > maximumBytes - out.size()) {
            ::close(fd);
            return std::nullopt;
        }
        out.insert(out.end(), buffer, buffer + got);
    }
    ::close(fd);
    return out;
}

}  // namespace vantle
