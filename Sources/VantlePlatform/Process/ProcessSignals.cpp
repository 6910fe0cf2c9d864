#include "VantlePlatform/Process/ProcessSignals.h"

#include "VantlePlatform/Process/ProcessIdentity.h"

#include <signal.h>

#include <charconv>
#include <exception>
#include <sstream>

namespace vantle::ProcessSignals {

namespace {

// A record of /proc is a few kilobytes; a command line at most the kernel's argument limit.
constexpr std::size_t recordLimit = 65536;
constexpr std::size_t commandLineLimit = 8 * 1024 * 1024;

// The fields after the command name, which sits in parentheses and may itself hold ") ".
std::optional<std::vector<std::string>> statFields(pid_t pid) {
    // Read as the kernel allows for a process that may end at any moment: gone is nothing, not an error.
    auto text = ProcessIdentity::processFile(pid, "stat", recordLimit);
    if (!text) return std::nullopt;
    const std::size_t close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text->substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

}  // namespace

std::optional<std::uint64_t> startTime(pid_t pid) {
    auto fields = statFields(pid);
    // After the name: state is field 3, starttime field 22, so index 19 here.
    if (!fields || fields->size() < 20) return std::nullopt;
    const std::string& text = (*fields)[19];
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<SeenProcess> see(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    auto start = startTime(pid);
    if (!start) return std::nullopt;
    return SeenProcess{pid, *start};
}

bool isAlive(const SeenProcess& process) {
    auto fields = statFields(process.pid);
    if (!fields || fields->empty() || (*fields)[0] == "Z" || (*fields)[0] == "X") return false;
    auto start = startTime(process.pid);
    return start && *start == process.startTime;
}

// The processes on this computer that `wanted` picks, each seen with its start time; none when
// the process table cannot be read.
template <class Wanted>
std::vector<SeenProcess> seenProcessesWhere(Wanted wanted) {
    std::vector<SeenProcess> found;
    std::vector<pid_t> all;
    try {
        all = ProcessIdentity::allProcesses();
    } catch (const std::exception&) {
        return found;
    }
    for (pid_t pid : all) {
        if (!wanted(pid)) continue;
        if (auto seen = see(pid)) found.push_back(*seen);
    }
    return found;
}

std::vector<SeenProcess> childrenNamed(pid_t parent, const std::string& commandName) {
    return seenProcessesWhere(
        [&](pid_t pid) { return ProcessIdentity::parentOf(pid) == parent && ProcessIdentity::commandName(pid) == commandName; });
}

std::vector<SeenProcess> liveGroupMembers(pid_t group) {
    const std::string wanted = std::to_string(group);
    return seenProcessesWhere([&](pid_t pid) {
        // After the name: state is field 3 and the process group field 5, so indexes 0 and 2 here.
        const auto fields = statFields(pid);
        return fields && fields->size() >= 3 && (*fields)[2] == wanted && (*fields)[0] != "Z" && (*fields)[0] != "X";
    });
}

bool signalGroup(pid_t group, int signalNumber) { return group > 1 && ::kill(-group, signalNumber) == 0; }

bool signalIfSame(const SeenProcess& process, int signalNumber) {
    if (process.pid <= 0 || !isAlive(process)) return false;
    return ::kill(process.pid, signalNumber) == 0;
}

std::optional<std::vector<std::string>> commandLine(pid_t pid) {
    auto text = ProcessIdentity::processFile(pid, "cmdline", commandLineLimit);
    if (!text) return std::nullopt;
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\0', start);
        if (end == std::string::npos) end = text->size();
        arguments.push_back(text->substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

}  // namespace vantle::ProcessSignals
