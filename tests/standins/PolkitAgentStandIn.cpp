// A stand-in for the desktop's polkit authentication agent, run as root on a polkit daemon of the
// test's own: it starts a command (the process that will ask polkit), registers itself with polkit
// as the authentication agent of exactly that process, lets the command go on, and answers each
// authentication request as told, writing what polkit asked (the action, its message, the
// subject's and the caller's pids, the identities) to a log.
//
//   vt-polkit-agent-standin <yes|cancel|fail|none> <log file> <command> [<argument>...]
//   vt-polkit-agent-standin --session <session id> <yes|cancel|fail|vanish|wait> <log file>
//
// The second form is the agent of a whole login session, as a desktop's is: it registers for the
// session (polkit must see the stand-in itself in that session: it is started in the session's
// cgroup), writes "ready <its bus name>" on its standard output and answers until it is ended.
// vanish: the agent ends in the middle of the request, as one that was killed; wait: the person
// does not answer, and the request stays open until polkit tells the agent to stop ("told to
// stop" in the log).
//
// yes: answers for the identity polkit offers, as polkit's own helper does after PAM said yes
// (AuthenticationAgentResponse2, which polkit takes from root alone); cancel: the person dismissed
// the dialog; fail: the authentication failed; none: registers no agent at all. The command reads
// one line from its standard input before it goes on; the stand-in exits with its status.

#include "PlainReads.h"

#include <systemd/sd-bus.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string answer;
std::FILE* logFile = nullptr;
std::uint32_t subjectUid = 0;
// wait: the requests that wait for the person, by their cookie.
std::map<std::string, sd_bus_message*> waitingRequests;

constexpr const char* authority = "org.freedesktop.PolicyKit1";
constexpr const char* authorityPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* authorityInterface = "org.freedesktop.PolicyKit1.Authority";
constexpr const char* agentPath = "/org/vantle/PolkitAgentStandIn";

int beginAuthentication(sd_bus_message* message, void*, sd_bus_error*) {
    const char* action = nullptr;
    const char* text = nullptr;
    const char* icon = nullptr;
    int r = sd_bus_message_read(message, "sss", &action, &text, &icon);
    if (r < 0) return r;
    std::string subjectPid;
    std::string callerPid;
    if ((r = sd_bus_message_enter_container(message, 'a', "{ss}")) < 0) return r;
    for (;;) {
        const char* key = nullptr;
        const char* value = nullptr;
        if ((r = sd_bus_message_read(message, "{ss}", &key, &value)) < 0) return r;
        if (r == 0) break;
        if (std::strcmp(key, "polkit.subject-pid") == 0) subjectPid = value;
        if (std::strcmp(key, "polkit.caller-pid") == 0) callerPid = value;
    }
    if ((r = sd_bus_message_exit_container(message)) < 0) return r;
    const char* cookie = nullptr;
    if ((r = sd_bus_message_read(message, "s", &cookie)) < 0) return r;
    std::string identities;
    if ((r = sd_bus_message_enter_container(message, 'a', "(sa{sv})")) < 0) return r;
    while ((r = sd_bus_message_enter_container(message, 'r', "sa{sv}")) > 0) {
        const char* kind = nullptr;
        if ((r = sd_bus_message_read(message, "s", &kind)) < 0) return r;
        if ((r = sd_bus_message_enter_container(message, 'a', "{sv}")) < 0) return r;
        while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
            const char* key = nullptr;
            if ((r = sd_bus_message_read(message, "s", &key)) < 0) return r;
            std::uint32_t uid = 0;
            if (std::strcmp(key, "uid") == 0 && sd_bus_message_read(message, "v", "u", &uid) >= 0) {
                identities += std::string(identities.empty() ? "" : " ") + kind + ":" + std::to_string(uid);
            } else if ((r = sd_bus_message_skip(message, "v")) < 0) {
                return r;
            }
            if ((r = sd_bus_message_exit_container(message)) < 0) return r;
        }
        if (r < 0) return r;
        if ((r = sd_bus_message_exit_container(message)) < 0) return r;
        if ((r = sd_bus_message_exit_container(message)) < 0) return r;
    }
    if (r < 0) return r;
    std::fprintf(logFile, "action: %s\nmessage: %s\nsubject pid: %s\ncaller pid: %s\nidentities: %s\nanswer: %s\n", action, text,
                 subjectPid.c_str(), callerPid.c_str(), identities.c_str(), answer.c_str());
    std::fflush(logFile);
    if (answer == "vanish") ::_exit(0);
    // The person has not answered yet: the request stays open until polkit tells the agent to stop.
    if (answer == "wait") {
        waitingRequests[cookie] = sd_bus_message_ref(message);
        return 1;
    }
    if (answer == "cancel")
        return sd_bus_reply_method_errorf(message, "org.freedesktop.PolicyKit1.Error.Cancelled", "The person dismissed the dialog");
    if (answer == "yes") {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        r = sd_bus_call_method(sd_bus_message_get_bus(message), authority, authorityPath, authorityInterface,
                               "AuthenticationAgentResponse2", &error, nullptr, "us(sa{sv})", static_cast<std::uint32_t>(0), cookie,
                               "unix-user", 1, "uid", "u", subjectUid);
        if (r < 0) std::fprintf(logFile, "response refused: %s\n", error.message ? error.message : std::strerror(-r));
        sd_bus_error_free(&error);
    }
    return sd_bus_reply_method_return(message, "");
}

int cancelAuthentication(sd_bus_message* message, void*, sd_bus_error*) {
    const char* cookie = nullptr;
    if (const int r = sd_bus_message_read(message, "s", &cookie); r < 0) return r;
    std::fputs("told to stop\n", logFile);
    std::fflush(logFile);
    if (auto found = waitingRequests.find(cookie); found != waitingRequests.end()) {
        (void)sd_bus_reply_method_errorf(found->second, "org.freedesktop.PolicyKit1.Error.Cancelled", "polkit told the agent to stop");
        sd_bus_message_unref(found->second);
        waitingRequests.erase(found);
    }
    return sd_bus_reply_method_return(message, "");
}

const sd_bus_vtable agentTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("BeginAuthentication", "sssa{ss}sa(sa{sv})", "", beginAuthentication, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CancelAuthentication", "s", "", cancelAuthentication, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// A /proc record by plain reads (PlainReads.h); empty when it cannot be read.
std::string procRecord(pid_t pid, const char* name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text = vantle::standins::readAll(fd);
    ::close(fd);
    return text;
}

// The process's real uid and start time once it runs as someone other than root (the command drops
// to its user first), read from /proc.
bool readSubject(pid_t pid, std::uint64_t& startTime) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        std::istringstream status(procRecord(pid, "status"));
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Uid:", 0) == 0) {
                std::istringstream fields(line.substr(4));
                fields >> subjectUid;
            }
        }
        if (subjectUid != 0) {
            const std::string text = procRecord(pid, "stat");
            const std::size_t end = text.rfind(')');
            if (end == std::string::npos || end + 2 > text.size()) return false;
            std::istringstream fields(text.substr(end + 2));
            std::string field;
            for (int number = 3; number < 22; ++number) fields >> field;
            return static_cast<bool>(fields >> startTime);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

}  // namespace

// The agent of session `session` until a signal ends it.
int serveSession(const char* session) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        std::fprintf(stderr, "vt-polkit-agent-standin: no system bus\n");
        return 2;
    }
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_add_object_vtable(bus, &slot, agentPath, "org.freedesktop.PolicyKit1.AuthenticationAgent", agentTable, nullptr);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (r >= 0)
        r = sd_bus_call_method(bus, authority, authorityPath, authorityInterface, "RegisterAuthenticationAgent", &error, nullptr,
                               "(sa{sv})ss", "unix-session", 1, "session-id", "s", session, "C.UTF-8", agentPath);
    if (r < 0) {
        std::fprintf(stderr, "vt-polkit-agent-standin: polkit refused the session's agent: %s\n",
                     error.message ? error.message : std::strerror(-r));
        return 2;
    }
    sd_bus_error_free(&error);
    const char* name = nullptr;
    if (sd_bus_get_unique_name(bus, &name) < 0) return 2;
    std::printf("ready %s\n", name);
    std::fflush(stdout);
    for (;;) {
        r = sd_bus_process(bus, nullptr);
        if (r < 0) return 2;
        if (r == 0) sd_bus_wait(bus, UINT64_MAX);
    }
}

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--session") == 0) {
        answer = argv[3];
        logFile = std::fopen(argv[4], "a");
        if (logFile == nullptr) return 2;
        // The identity the session's agent answers for is the session's user.
        if (const char* uid = std::getenv("VANTLE_STANDIN_SESSION_UID"))
            subjectUid = static_cast<std::uint32_t>(std::strtoul(uid, nullptr, 10));
        return serveSession(argv[2]);
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: vt-polkit-agent-standin <yes|cancel|fail|none> <log file> <command> [<argument>...]\n");
        return 2;
    }
    answer = argv[1];
    logFile = std::fopen(argv[2], "a");
    if (logFile == nullptr) return 2;
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        std::fprintf(stderr, "vt-polkit-agent-standin: no system bus\n");
        return 2;
    }
    int go[2];
    if (::pipe(go) != 0) return 2;
    const pid_t child = ::fork();
    if (child < 0) return 2;
    if (child == 0) {
        ::dup2(go[0], 0);
        ::close(go[0]);
        ::close(go[1]);
        ::execv(argv[3], argv + 3);
        ::_exit(127);
    }
    ::close(go[0]);
    std::uint64_t startTime = 0;
    if (!readSubject(child, startTime)) {
        std::fprintf(stderr, "vt-polkit-agent-standin: the command never left root\n");
        ::kill(child, SIGKILL);
        return 2;
    }
    if (answer != "none") {
        sd_bus_slot* slot = nullptr;
        int r = sd_bus_add_object_vtable(bus, &slot, agentPath, "org.freedesktop.PolicyKit1.AuthenticationAgent", agentTable, nullptr);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        if (r >= 0)
            r = sd_bus_call_method(bus, authority, authorityPath, authorityInterface, "RegisterAuthenticationAgent", &error, nullptr,
                                   "(sa{sv})ss", "unix-process", 2, "pid", "u", static_cast<std::uint32_t>(child), "start-time", "t",
                                   startTime, "C.UTF-8", agentPath);
        if (r < 0) {
            std::fprintf(stderr, "vt-polkit-agent-standin: polkit refused the agent: %s\n",
                         error.message ? error.message : std::strerror(-r));
            ::kill(child, SIGKILL);
            return 2;
        }
        sd_bus_error_free(&error);
    }
    if (::write(go[1], "go\n", 3) != 3) return 2;
    ::close(go[1]);
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) break;
        int r = sd_bus_process(bus, nullptr);
        if (r < 0) break;
        if (r == 0) sd_bus_wait(bus, 100'000);
    }
    sd_bus_flush_close_unref(bus);
    std::fclose(logFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
