#include "VantleAgent/GUIInstanceProbe.h"

#include "VantlePlatform/BundleLayout.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle::GUIInstanceProbe {

std::filesystem::path lockFileURL() { return Locations::guiInstanceLock(); }

bool isHeld(const std::filesystem::path& lockFile) {
    // Read-only, never created, never followed: the probe must leave no trace and touch nothing
    // a link might point at.
    int descriptor = ::open(lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return false;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return false;
    }
    int result;
    do {
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    bool held = result != 0 && errno == EWOULDBLOCK;
    if (result == 0) ::flock(descriptor, LOCK_UN);
    ::close(descriptor);
    return held;
}

}  // namespace vantle::GUIInstanceProbe
