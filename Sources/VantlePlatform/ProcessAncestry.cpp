/*
 * Takes a process's parent and command name from the first line of its /proc stat record, read
 * afresh for each call. A line that cannot be read or parsed yields nothing.
 */
#include "VantlePlatform/ProcessAncestry.h"

#include <fstream>
#include <sstream>

namespace vantle::ProcessAncestry {

namespace {

// "<pid> (<comm>) <state> <ppid> ...": the name may hold spaces and parentheses, so it ends at
// the last ")".
std::optional<std::string> statLine(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

}  // namespace

std::optional<pid_t> parentOf(pid_t pid) {
    auto line = statLine(pid);
    if (!line) return std::nullopt;
    const std::size_t close = line->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // From "7 (a) b) S 3" the last ")" leaves " S 3", so the parent is 3.
    std::istringstream rest(line->substr(close + 1));
    std::string state;
    long parent = -1;
    if (!(rest >> state >> parent) || parent < 0) return std::nullopt;
    return static_cast<pid_t>(parent);
}

std::optional<std::string> nameOf(pid_t pid) {
    auto line = statLine(pid);
    if (!line) return std::nullopt;
    const std::size_t open = line->find('('), close = line->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close <= open) return std::nullopt;
    // In that line the parentheses are at 2 and 7, giving "a) b".
    return line->substr(open + 1, close - open - 1);
}

}  // namespace vantle::ProcessAncestry
