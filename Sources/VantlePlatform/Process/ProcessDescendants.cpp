/*
 * Finds this process's children by scanning /proc for entries whose parent is this process, and
 * kills or reaps them. Both reapEndedExcept() and endAll() work from the list children() takes at
 * that moment. endAll() repeats the scan because killing a child can hand its own children to this
 * process, which requires adoptOrphans() to have succeeded beforehand.
 */
#include "VantlePlatform/Process/ProcessDescendants.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace vantle::ProcessDescendants {

namespace {

// The parent process id in /proc/<pid>/stat: the field after the state, which follows the
// command name in parentheses (a name that may itself hold ") ").
std::optional<pid_t> parentOfProcess(std::string_view pidText) {
    const std::string path = "/proc/" + std::string(pidText) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[1024];
    ssize_t got;
    do {
        got = ::read(fd, buffer, sizeof buffer - 1);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0) return std::nullopt;
    const std::string_view text(buffer, static_cast<std::size_t>(got));
    const std::size_t close = text.rfind(')');
    // ") S 1234 ..."
    if (close == std::string_view::npos || close + 4 >= text.size()) return std::nullopt;
    // Counted from the last ")", the state is at 2 and the parent id at 4, so "7 (a) b) S 1234
    // ..." yields 1234.
    std::string_view rest = text.substr(close + 4);
    pid_t parent = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), parent);
    if (error != std::errc() || end == rest.data()) return std::nullopt;
    return parent;
}

}  // namespace

bool adoptOrphans() noexcept { return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0; }

std::vector<pid_t> children() {
    std::vector<pid_t> result;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return result;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        const std::string_view name(entry->d_name);
        pid_t pid = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
        // A process that vanished since readdir gives no parent, which compares unequal to any id.
        if (parentOfProcess(name) == self) result.push_back(pid);
    }
    ::closedir(proc);
    return result;
}

void reapEndedExcept(const std::function<bool(pid_t)>& keep) {
    for (const pid_t pid : children()) {
        // A claimed child must not be waited for here: waitpid would consume the exit status its
        // owner is waiting for.
        if (keep(pid)) continue;
        int status = 0;
        // WNOHANG makes this return 0 at once for a child still running; only an interrupted call
        // is repeated.
        while (::waitpid(pid, &status, WNOHANG) < 0 && errno == EINTR) {
        }
    }
}

bool endAll(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::vector<pid_t> found = children();
        if (found.empty()) return true;
        // A child not yet reaped keeps its id, so neither signal can reach a stranger: the group
        // is the one that child leads (a command starts in a session of its own).
        for (const pid_t pid : found) {
            // Only a child that leads its group has the group killed with it. Any other child may
            // sit in a group with processes that are not its own, this one included.
            if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
        bool reaped = false;
        for (const pid_t pid : found) {
            int status = 0;
            pid_t got;
            do {
                got = ::waitpid(pid, &status, WNOHANG);
            } while (got < 0 && errno == EINTR);
            if (got == pid) reaped = true;
        }
        // Checked after the round, so even a limit of zero kills and tries to reap once.
        if (std::chrono::steady_clock::now() >= deadline) return children().empty();
        // After a reap the next scan follows at once, since orphans may just have arrived;
        // otherwise the killed children get a millisecond to end.
        if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace vantle::ProcessDescendants
