// A login session for a polkit daemon of a test's own, preloaded into it (LD_PRELOAD): the sd-login
// calls polkitd makes answer as logind would for one active local session, "c1" on seat0, of the
// user VANTLE_STANDIN_SESSION_UID. A process is in that session when it runs as that user or when
// its pid is a line of the file VANTLE_STANDIN_SESSION_PIDS (a session agent that runs as root
// puts itself there before it registers). Every other process is in no session. The login monitor
// never reports a change.

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr const char* sessionId = "c1";

bool sessionUser(uid_t& uid) {
    const char* text = std::getenv("VANTLE_STANDIN_SESSION_UID");
    if (text == nullptr || *text == '\0') return false;
    uid = static_cast<uid_t>(std::strtoul(text, nullptr, 10));
    return true;
}

bool realUidOf(pid_t pid, uid_t& uid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream fields(line.substr(4));
            return static_cast<bool>(fields >> uid);
        }
    }
    return false;
}

bool listed(pid_t pid) {
    const char* file = std::getenv("VANTLE_STANDIN_SESSION_PIDS");
    if (file == nullptr) return false;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line == std::to_string(pid)) return true;
    return false;
}

bool inSession(pid_t pid) {
    uid_t user = 0;
    if (!sessionUser(user)) return false;
    if (pid == 0) pid = ::getpid();
    uid_t uid = 0;
    return (realUidOf(pid, uid) && uid == user) || listed(pid);
}

int copy(const char* text, char** out) {
    if (out == nullptr) return -EINVAL;
    *out = ::strdup(text);
    return *out == nullptr ? -ENOMEM : 0;
}

bool isOurs(const char* session) { return session != nullptr && std::strcmp(session, sessionId) == 0; }

}  // namespace

extern "C" {

struct sd_login_monitor;

int sd_pid_get_session(pid_t pid, char** session) { return inSession(pid) ? copy(sessionId, session) : -ENODATA; }

int sd_pid_get_owner_uid(pid_t pid, uid_t* uid) {
    uid_t user = 0;
    if (!inSession(pid) || !sessionUser(user)) return -ENODATA;
    *uid = user;
    return 0;
}

int sd_session_get_uid(const char* session, uid_t* uid) {
    uid_t user = 0;
    if (!isOurs(session) || !sessionUser(user)) return -ENXIO;
    *uid = user;
    return 0;
}

int sd_session_is_active(const char* session) { return isOurs(session) ? 1 : -ENXIO; }

int sd_session_get_seat(const char* session, char** seat) { return isOurs(session) ? copy("seat0", seat) : -ENXIO; }

int sd_uid_get_state(uid_t uid, char** state) {
    uid_t user = 0;
    return copy(sessionUser(user) && uid == user ? "active" : "offline", state);
}

int sd_uid_get_display(uid_t uid, char** session) {
    uid_t user = 0;
    return sessionUser(user) && uid == user ? copy(sessionId, session) : -ENODATA;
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
