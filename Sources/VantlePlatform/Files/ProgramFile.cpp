#include "VantlePlatform/Files/ProgramFile.h"

#include <climits>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle {

std::optional<ProgramFile> ProgramFile::open(const std::filesystem::path& path) {
    ProgramFile program;
    program.file.reset(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!program.file.isOpen()) return std::nullopt;
    const std::string self = "/proc/self/fd/" + std::to_string(program.file.get());
    char real[PATH_MAX];
    const ssize_t length = ::readlink(self.c_str(), real, sizeof real);
    struct stat info {};
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof real || ::fstat(program.file.get(), &info) != 0 ||
        !S_ISREG(info.st_mode) || info.st_nlink == 0)
        return std::nullopt;
    program.fileName = std::filesystem::path(std::string(real, static_cast<std::size_t>(length))).filename().string();
    // The head is read through the same open file; a program the person may not read is no
    // script that could run as the person anyway.
    const FileDescriptor readable(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    std::uint8_t head[2] = {0, 0};
    program.script = readable.isOpen() && readable.readSome(head, sizeof head) == 2 && head[0] == '#' && head[1] == '!';
    return program;
}

}  // namespace vantle
