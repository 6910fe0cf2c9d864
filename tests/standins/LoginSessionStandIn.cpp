// The login sessions of one user for a polkit daemon of a test's own, preloaded into it (LD_PRELOAD):
// the sd-login calls polkitd makes answer as logind does, from the process's cgroup. Below the
// test's own cgroup folder (VANTLE_STANDIN_CGROUP_ROOT, a path of the cgroup2 hierarchy mounted at
// VANTLE_STANDIN_CGROUP_MOUNT) the folders are logind's: a process under
// user.slice/user-<uid>.slice/session-<id>.scope is in session <id>; one of a unit of the user's
// manager (user.slice/user-<uid>.slice/user@<uid>.service/...) is the user's and in no session.
// A session is there while its scope folder is; all are active on seat0. The session logind elects
// as the user's display is read at each call from the file VANTLE_STANDIN_USER_RECORD, in
// logind's own format ("DISPLAY=<id>", or no such line). The login monitor never reports a change.

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string environment(const char* name) {
    const char* text = std::getenv(name);
    return text == nullptr ? std::string() : std::string(text);
}

// The process's path in the cgroup2 hierarchy (the "0::" line), below the test's folder, split at
// its slashes; nothing when it is not below that folder.
std::optional<std::vector<std::string>> unitsOf(pid_t pid) {
    const std::string root = environment("VANTLE_STANDIN_CGROUP_ROOT");
    if (root.empty()) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid == 0 ? ::getpid() : pid) + "/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("0::", 0) != 0) continue;
        const std::string path = line.substr(3);
        if (path.rfind(root + "/", 0) != 0) return std::nullopt;
        std::vector<std::string> units;
        std::size_t at = root.size() + 1;
        while (at <= path.size()) {
            const std::size_t end = std::min(path.find('/', at), path.size());
            if (end > at) units.push_back(path.substr(at, end - at));
            at = end + 1;
        }
        return units;
    }
    return std::nullopt;
}

bool endsWith(const std::string& text, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// As logind reads a path: the slices from the top, then the first unit that is not one. The
// owner is the user of the last slice named user-<uid>.slice; the session, that first unit when
// it is session-<id>.scope.
struct Placement {
    std::optional<uid_t> owner;
    std::optional<std::string> session;
};

Placement placementOf(pid_t pid) {
    Placement placement;
    const auto units = unitsOf(pid);
    if (!units) return placement;
    std::size_t i = 0;
    for (; i < units->size() && endsWith((*units)[i], ".slice"); ++i) {
        const std::string& slice = (*units)[i];
        if (slice.rfind("user-", 0) == 0) placement.owner = static_cast<uid_t>(std::strtoul(slice.c_str() + 5, nullptr, 10));
    }
    if (i < units->size() && placement.owner) {
        const std::string& unit = (*units)[i];
        if (unit.rfind("session-", 0) == 0 && endsWith(unit, ".scope")) placement.session = unit.substr(8, unit.size() - 8 - 6);
    }
    return placement;
}

std::optional<uid_t> sessionUser() {
    const std::string text = environment("VANTLE_STANDIN_SESSION_UID");
    if (text.empty()) return std::nullopt;
    return static_cast<uid_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// A session of the user is there while its scope folder is.
bool exists(const char* session) {
    const auto user = sessionUser();
    if (session == nullptr || *session == '\0' || !user || std::strchr(session, '/') != nullptr) return false;
    const std::string scope = environment("VANTLE_STANDIN_CGROUP_MOUNT") + environment("VANTLE_STANDIN_CGROUP_ROOT") + "/user.slice/user-" +
                              std::to_string(*user) + ".slice/session-" + session + ".scope";
    struct stat status {};
    return ::stat(scope.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string displaySession() {
    std::ifstream in(environment("VANTLE_STANDIN_USER_RECORD"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("DISPLAY=", 0) == 0) return line.substr(8);
    return {};
}

int copy(const std::string& text, char** out) {
    if (out == nullptr) return -EINVAL;
    *out = ::strdup(text.c_str());
    return *out == nullptr ? -ENOMEM : 0;
}

}  // namespace

extern "C" {

struct sd_login_monitor;

int sd_pid_get_session(pid_t pid, char** session) {
    const Placement placement = placementOf(pid);
    return placement.session && exists(placement.session->c_str()) ? copy(*placement.session, session) : -ENODATA;
}

int sd_pid_get_owner_uid(pid_t pid, uid_t* uid) {
    const Placement placement = placementOf(pid);
    if (!placement.owner) return -ENODATA;
    *uid = *placement.owner;
    return 0;
}

int sd_session_get_uid(const char* session, uid_t* uid) {
    if (!exists(session)) return -ENXIO;
    *uid = *sessionUser();
    return 0;
}

int sd_session_is_active(const char* session) { return exists(session) ? 1 : -ENXIO; }

int sd_session_get_seat(const char* session, char** seat) { return exists(session) ? copy("seat0", seat) : -ENXIO; }

int sd_uid_get_state(uid_t uid, char** state) {
    const auto user = sessionUser();
    return copy(user && uid == *user && exists(displaySession().c_str()) ? "active" : "offline", state);
}

int sd_uid_get_display(uid_t uid, char** session) {
    const auto user = sessionUser();
    const std::string display = displaySession();
    return user && uid == *user && exists(display.c_str()) ? copy(display, session) : -ENODATA;
}

// The monitor is the reading end of a pipe whose writing end is kept open and never written.
int sd_login_monitor_new(const char*, sd_login_monitor** monitor) {
    int ends[2];
    if (::pipe(ends) != 0) return -errno;
    *monitor = reinterpret_cast<sd_login_monitor*>(static_cast<intptr_t>(ends[0] + 1));
    return 0;
}

int sd_login_monitor_get_fd(sd_login_monitor* monitor) { return static_cast<int>(reinterpret_cast<intptr_t>(monitor)) - 1; }

int sd_login_monitor_flush(sd_login_monitor*) { return 0; }

sd_login_monitor* sd_login_monitor_unref(sd_login_monitor*) { return nullptr; }

}  // extern "C"
