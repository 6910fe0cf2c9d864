/*
 * Answers questions about processes, mostly from their /proc entries, and changes a few settings
 * of the current one. Small files go through processFile(), whose text credentials(), parentOf()
 * and commandName() parse, while startTime() and hasEnded() read the stat record themselves.
 * Parsing is strict: a malformed number gives no answer rather than a partial one. An answer about
 * another process holds only for the moment of reading, as the process may end and its id be
 * reused; askToQuit() therefore pins its target with a pidfd.
 */
#include "VantlePlatform/Process/ProcessIdentity.h"

#include "VantlePlatform/Base/RealUser.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Files/FileDescriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>

namespace vantle::ProcessIdentity {

namespace {
std::string exeLink(pid_t pid) { return "/proc/" + std::to_string(pid) + "/exe"; }
}  // namespace

std::optional<std::string> executablePath(pid_t pid) {
    if (pid < 1) return std::nullopt;
    std::array<char, 4097> buffer{};
    const ssize_t length = ::readlink(exeLink(pid).c_str(), buffer.data(), buffer.size() - 1);
    // readlink neither terminates the text nor reports a cut, so a result that fills all 4096
    // bytes offered counts as possibly cut. The longest path accepted is 4095 bytes.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size() - 1) return std::nullopt;
    std::string path(buffer.data(), static_cast<std::size_t>(length));
    // The kernel adds " (deleted)" to the link once the executable is unlinked, so the text no
    // longer names the running file. A file whose real name ends that way is turned down too.
    if (path.empty() || path.front() != '/' || path.ends_with(" (deleted)")) return std::nullopt;
    return path;
}

std::optional<FileStatus> executableStatus(pid_t pid) {
    if (pid < 1) return std::nullopt;
    return FileStatus::ofTarget(exeLink(pid));
}

bool executableIsHidden(pid_t pid) {
    if (pid < 1) return false;
    // Only the success of the call matters, not the text, so a cut result in 16 bytes is enough.
    std::array<char, 16> buffer{};
    if (::readlink(exeLink(pid).c_str(), buffer.data(), buffer.size()) >= 0) return false;
    // Only a refusal of permission counts as hidden; a process that is gone, for example, gives
    // false.
    return errno == EACCES || errno == EPERM;
}

bool askToQuit(pid_t pid, const std::string& expectedExecutable) {
    // Besides invalid ids, this keeps process 1 from ever being asked to quit.
    if (pid < 2) return false;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return false;
    // Held open, the pidfd names this very process: the executable checked after it is its own.
    const auto running = executablePath(pid);
    // The signal goes through the pidfd, not the number. Should the process end and its id pass to
    // another in the meantime, the send fails instead of reaching the newcomer.
    const bool sent = running && *running == expectedExecutable && ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) == 0;
    ::close(pidfd);
    return sent;
}

std::optional<std::uint64_t> startTime(pid_t pid) {
    // A zombie still has a readable stat record, so without the hasEnded() test it would be given
    // a start time like a living process.
    if (pid < 1 || hasEnded(pid)) return std::nullopt;
    const std::string statPath = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(statPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::array<char, 2048> buffer{};
    ssize_t length;
    while ((length = ::read(fd, buffer.data(), buffer.size() - 1)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    if (length <= 0) return std::nullopt;
    const std::string_view text(buffer.data(), static_cast<std::size_t>(length));
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    // The start time is field 22; field 3, the state, is the first after the command name.
    std::string_view fields = text.substr(close + 1);
    std::string_view field;
    // Each turn takes one field, so the first leaves the state in `field` and the twentieth leaves
    // field 22. A record that runs out earlier gives nothing. The value counts clock ticks since
    // boot, which tells apart two processes that had the same id at different times.
    for (int number = 3; number <= 22; ++number) {
        const std::size_t start = fields.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::nullopt;
        const std::size_t end = fields.find(' ', start);
        field = fields.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        fields = end == std::string_view::npos ? std::string_view() : fields.substr(end);
    }
    std::uint64_t value = 0;
    const auto parsed = std::from_chars(field.data(), field.data() + field.size(), value);
    if (parsed.ec != std::errc() || parsed.ptr != field.data() + field.size()) return std::nullopt;
    return value;
}

// Leans towards "still running": apart from an invalid id, it returns true only when the record is
// gone, the state says zombie or dead, or the exiting flag is set. An open refused for another
// reason, or a record it cannot parse, gives false.
bool hasEnded(pid_t pid) {
    if (pid < 1) return true;
    // /proc/<pid>/stat stays readable for a process that hides its other entries.
    const std::string statPath = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(statPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ESRCH;
    std::array<char, 2048> buffer{};
    ssize_t length;
    while ((length = ::read(fd, buffer.data(), buffer.size() - 1)) < 0 && errno == EINTR) {
    }
    // Saved before close, which may overwrite errno.
    const int readError = errno;
    ::close(fd);
    // The process can be reaped between the open and the read; the read then fails with ESRCH.
    if (length < 0) return readError == ESRCH;
    if (length == 0) return false;
    // The command name may hold any byte, ")" included: the fields start after the last one.
    const std::string_view text(buffer.data(), static_cast<std::size_t>(length));
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos) return false;
    std::string_view fields = text.substr(close + 1);
    // Takes the next space-separated field off the front of `fields`, and returns an empty view
    // once none is left. Each call moves on, so the order of the calls decides which field is
    // read.
    auto nextField = [&fields]() -> std::string_view {
        const std::size_t start = fields.find_first_not_of(' ');
        if (start == std::string_view::npos) return {};
        const std::size_t end = fields.find(' ', start);
        const std::string_view field = fields.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        fields = end == std::string_view::npos ? std::string_view() : fields.substr(end);
        return field;
    };
    const std::string_view state = nextField();
    if (state == "Z" || state == "X" || state == "x") return true;
    // ppid, process group, session, terminal and its foreground group come before the flags.
    for (int skipped = 0; skipped < 5; ++skipped) (void)nextField();
    // strtoul needs terminated text, which a view into the middle of the buffer does not give.
    const std::string flagsText(nextField());
    if (flagsText.empty()) return false;
    char* end = nullptr;
    const unsigned long flags = std::strtoul(flagsText.c_str(), &end, 10);
    // The kernel marks a process that has begun to exit (its PF_EXITING flag) before it lets go
    // of its executable, and well before it turns into a zombie.
    constexpr unsigned long exitingFlag = 0x00000004;
    // The whole field must be a number. Flags of 4194308 (0x400004) have the exiting bit set and
    // give true; 4194304 (0x400000) gives false.
    return end != nullptr && *end == '\0' && (flags & exitingFlag) != 0;
}

pid_t currentProcess() noexcept { return ::getpid(); }

pid_t parentProcess() noexcept { return ::getppid(); }

uid_t realUser() noexcept { return realUserId(); }

uid_t effectiveUser() noexcept { return ::geteuid(); }

// The kernel sets this entry at execve, for instance when a setuid or setgid file changed the ids.
// It describes how the program was started, so dropping the ids later does not clear it.
bool runsInSecureExecution() noexcept { return ::getauxval(AT_SECURE) != 0; }

// Reads /proc/<pid>/<name>, passing `limit` on to the reader. `name` goes into the path as it
// stands, so callers give a plain entry name such as "status".
std::optional<std::string> processFile(pid_t pid, const char* name, std::size_t limit) {
    if (pid < 1) return std::nullopt;
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const std::optional<Bytes> bytes = Descriptors::readAll(fd, limit);
    ::close(fd);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::optional<ProcessCredentials> credentials(pid_t pid) {
    // A few kilobytes; anything far longer is not the kernel's record.
    const auto read = processFile(pid, "status", 65536);
    if (!read) return std::nullopt;
    const std::string& text = *read;

    // "Uid:" and "Gid:" each hold the real, effective, saved and file-system id, in that order.
    auto idsOf = [&text](std::string_view label) -> std::optional<std::array<std::uint32_t, 4>> {
        std::optional<std::array<std::uint32_t, 4>> found;
        std::string_view rest(text);
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (!line.starts_with(label)) continue;
            // An empty `found` means no matching line yet, so the search goes on to the end of the
            // text instead of stopping at the first match.
            if (found) return std::nullopt;  // a second line of the same name: not the kernel's record
            std::array<std::uint32_t, 4> ids{};
            std::string_view fields = line.substr(label.size());
            for (auto& id : ids) {
                const std::size_t start = fields.find_first_not_of(" \t");
                if (start == std::string_view::npos) return std::nullopt;
                fields = fields.substr(start);
                // from_chars skips no leading blanks, hence the search for the start of the number
                // above. It also refuses a value too large for 32 bits.
                const auto [stop, error] = std::from_chars(fields.data(), fields.data() + fields.size(), id);
                if (error != std::errc()) return std::nullopt;
                fields = fields.substr(static_cast<std::size_t>(stop - fields.data()));
                // A number must end at a blank or at the end of the line, so "1000x" is refused
                // rather than read as 1000.
                if (!fields.empty() && fields.front() != ' ' && fields.front() != '\t') return std::nullopt;
            }
            // Anything after the fourth id makes the line invalid.
            if (fields.find_first_not_of(" \t") != std::string_view::npos) return std::nullopt;
            found = ids;
        }
        return found;
    };
    const auto users = idsOf("Uid:");
    const auto groups = idsOf("Gid:");
    if (!users || !groups) return std::nullopt;
    // The saved id is kept for the group only; the saved user and both file-system ids are checked
    // for form and then dropped.
    return ProcessCredentials{.realUser = static_cast<uid_t>((*users)[0]),
                              .effectiveUser = static_cast<uid_t>((*users)[1]),
                              .realGroup = static_cast<gid_t>((*groups)[0]),
                              .effectiveGroup = static_cast<gid_t>((*groups)[1]),
                              .savedGroup = static_cast<gid_t>((*groups)[2])};
}

// The owner of the /proc/<pid> directory stands for the owner of the process, so neither its
// status text nor its executable has to be readable.
std::optional<uid_t> owner(pid_t pid) {
    const auto status = FileStatus::ofEntry("/proc/" + std::to_string(pid));
    if (!status) return std::nullopt;
    return status->owner;
}

std::vector<pid_t> allProcesses() {
    // The pointer closes the directory on every way out, the throws below included.
    std::unique_ptr<DIR, int (*)(DIR*)> processes(::opendir("/proc"), ::closedir);
    if (!processes) throw SystemError(errno, "open", "/proc");
    std::vector<pid_t> found;
    for (;;) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end.
        // Clearing it before each call tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(processes.get());
        if (entry == nullptr) {
            if (errno != 0) throw SystemError(errno, "read", "/proc");
            return found;
        }
        // Only the entries named by a process id are processes.
        const std::string_view name(entry->d_name);
        pid_t pid = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // from_chars stops at the first character that is not a digit, so the end is compared too:
        // "12ab" would otherwise pass as process 12.
        if (error != std::errc() || end != name.data() + name.size() || pid < 1) continue;
        found.push_back(pid);
    }
}

// Besides stopping core dumps, this keeps other unprivileged processes of the same user from
// attaching with ptrace.
bool makeNotDumpable() noexcept { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

void disableCoreFiles() noexcept {
    // The hard limit goes to zero along with the soft one, so the process cannot raise it again
    // without privilege.
    const rlimit none{0, 0};
    (void)::setrlimit(RLIMIT_CORE, &none);
}

std::optional<pid_t> parentOf(pid_t pid) {
    const auto text = processFile(pid, "status", 65536);
    if (!text) return std::nullopt;
    // The leading line feed ties the label to the start of a line, so a command name containing
    // "PPid:" on the Name line does not match.
    constexpr std::string_view label = "\nPPid:";
    const std::size_t at = text->find(label);
    if (at == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(*text).substr(at + label.size());
    const std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;
    rest = rest.substr(start);
    pid_t parent = 0;
    const auto [stop, error] = std::from_chars(rest.data(), rest.data() + rest.size(), parent);
    // The number must run to the end of its line: "PPid:", a tab and "812" give 812, while "812x"
    // gives nothing. A parent of 0, as process 1 has, is returned as a value.
    if (error != std::errc() || (stop != rest.data() + rest.size() && *stop != '\n')) return std::nullopt;
    return parent;
}

std::optional<std::string> commandName(pid_t pid) {
    auto text = processFile(pid, "comm", 4096);
    if (!text) return std::nullopt;
    // The kernel ends the entry with one line feed. Only that one is removed, since the name
    // itself may end in another.
    if (!text->empty() && text->back() == '\n') text->pop_back();
    if (text->empty()) return std::nullopt;
    return text;
}

}  // namespace vantle::ProcessIdentity
