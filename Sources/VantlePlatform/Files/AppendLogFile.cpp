#include "VantlePlatform/Files/AppendLogFile.h"

#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Base/SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vantle::AppendLogFile {

FileDescriptor open(const std::filesystem::path& folder, std::string_view name) {
    HomeFolder directory = HomeFolder::open(folder, mode_t{0700});
    const std::string fileName(name);
    FileDescriptor file(::openat(directory.descriptor(), fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.isOpen()) throw SystemError(errno, "open " + (folder / fileName).string());
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || status.st_uid != ::getuid() || !S_ISREG(status.st_mode) || status.st_nlink != 1)
        throw SystemError(EPERM, "log file is not this user's own file: " + (folder / fileName).string());
    if ((status.st_mode & 07777) != 0600 && ::fchmod(file.get(), 0600) != 0)
        throw SystemError(errno, "chmod " + (folder / fileName).string());
    return file;
}

}  // namespace vantle::AppendLogFile
