/*
 * Finds which file a process runs through its /proc exe link: one function returns the link's text
 * as a path, the other follows the link and returns the file's status.
 */
#include "VantlePlatform/ProcessIdentity.h"

#include <unistd.h>

#include <array>

namespace vantle::ProcessIdentity {

namespace {
std::string exeLink(pid_t pid) { return "/proc/" + std::to_string(pid) + "/exe"; }
}  // namespace

std::optional<std::string> executablePath(pid_t pid) {
    if (pid < 1) return std::nullopt;
    std::array<char, 4097> buffer{};
    const ssize_t length = ::readlink(exeLink(pid).c_str(), buffer.data(), buffer.size() - 1);
    // A length of 4096 fills the usable buffer and may be a truncated path, so it is refused.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size() - 1) return std::nullopt;
    std::string path(buffer.data(), static_cast<std::size_t>(length));
    if (path.empty() || path.front() != '/' || path.ends_with(" (deleted)")) return std::nullopt;
    return path;
}

std::optional<struct stat> executableStatus(pid_t pid) {
    if (pid < 1) return std::nullopt;
    struct stat info {};
    if (::stat(exeLink(pid).c_str(), &info) != 0) return std::nullopt;
    return info;
}

}  // namespace vantle::ProcessIdentity
