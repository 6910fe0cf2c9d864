// Plays a compiled program that is not ours and receives a value (the production tool, a transfer
// destination command), for tests only. It reads its whole standard input and, in
// $HOME/.receiver-standin/ (a folder the test made), writes what it read ("received"), its own
// group lines from /proc/self/status ("groups"), and, when $HOME/.config/vtf01/config exists, that
// file's text as it could read it ("config"). Given "--run" and a command, it then runs that command
// as found on its search path, as a vendor's tool that calls "sh -c" would, and ends with its status; it
// ends 0 otherwise. Either way it ends only once a same-user prober has tried it as this program:
// the prober leaves "probed-<pid>" in the folder after each try, which the stand-in takes away as
// it starts and waits for again before it ends (it gives up after 20 s, and the test then finds
// the prober saw no child). It prints "{}" for a caller that wants an answer.

#include "PlainReads.h"
#include "ProberMark.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using vantle::standins::awaitProber;
using vantle::standins::proberMark;
using vantle::standins::readAll;

std::string readFile(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return "unreadable " + std::to_string(errno);
    std::string text = readAll(descriptor);
    ::close(descriptor);
    return text;
}

void writeFile(const std::string& path, const std::string& text) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) return;
    (void)!::write(descriptor, text.data(), text.size());
    ::close(descriptor);
}

}  // namespace

int main(int argc, char** argv) {
    const char* home = ::getenv("HOME");
    const std::string folder = std::string(home != nullptr ? home : "/nonexistent") + "/.receiver-standin/";
    // A try before this program ran (on the launcher's copy that became it) is not a try of it.
    (void)::unlink(proberMark(folder).c_str());
    writeFile(folder + "received", readAll(STDIN_FILENO));
    std::string groups;
    const std::string status = readFile("/proc/self/status");
    for (std::size_t start = 0; start < status.size();) {
        std::size_t end = status.find('\n', start);
        if (end == std::string::npos) end = status.size();
        const std::string line = status.substr(start, end - start);
        if (line.starts_with("Gid:") || line.starts_with("Groups:")) groups += line + "\n";
        start = end + 1;
    }
    writeFile(folder + "groups", groups);
    const std::string config = std::string(home != nullptr ? home : "/nonexistent") + "/.config/vtf01/config";
    if (::access(config.c_str(), F_OK) == 0) writeFile(folder + "config", readFile(config));
    (void)!::write(STDOUT_FILENO, "{}\n", 3);
    if (argc < 3 || std::string(argv[1]) != "--run") {
        awaitProber(proberMark(folder));
        return 0;
    }
    pid_t child = -1;
    if (::posix_spawnp(&child, argv[2], nullptr, nullptr, argv + 2, environ) != 0) return 127;
    int raw = 0;
    while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {
    }
    awaitProber(proberMark(folder));
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
}
