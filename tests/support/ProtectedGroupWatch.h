#pragma once

// A watch, from a thread of its own, over every process below this one, many times a second: it
// records each program that shows the protected group as a real, effective, saved or
// supplementary group and is not one of ours. Each process's executable is read before and after
// its group lines, so that an exec between them is not taken for either program.

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vantle::testing {

// Whether group lines of /proc/<pid>/status ("Gid:" real, effective, saved, file system;
// "Groups:" supplementary) name `group` anywhere.
inline bool statusNamesGroup(const std::string& lines, gid_t group) {
    std::istringstream words(lines);
    for (std::string word; words >> word;)
        if (word == std::to_string(group)) return true;
    return false;
}

// The children of `parent` that exist now, from every thread's list.
inline std::set<pid_t> childrenNow(pid_t parent) {
    std::set<pid_t> children;
    const std::string tasks = "/proc/" + std::to_string(parent) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (folder == nullptr) return children;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream list(tasks + "/" + entry->d_name + "/children");
        for (pid_t pid = 0; list >> pid;) children.insert(pid);
    }
    ::closedir(folder);
    return children;
}

class ProtectedGroupWatch {
public:
    // Starts watching at once; `isOurs` is asked of each holder's executable.
    ProtectedGroupWatch(gid_t group, std::function<bool(const std::filesystem::path&)> isOurs)
        : group_(group), isOurs_(std::move(isOurs)), thread_([this] {
              while (!done_.load()) look();
          }) {}
    ProtectedGroupWatch(const ProtectedGroupWatch&) = delete;
    ProtectedGroupWatch& operator=(const ProtectedGroupWatch&) = delete;
    ~ProtectedGroupWatch() { (void)stop(); }

    // Ends the watch; each holder seen as "<executable> <group lines>".
    std::set<std::string> stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return holders_;
    }

private:
    void look() {
        for (const pid_t pid : descendants()) {
            const std::string proc = "/proc/" + std::to_string(pid);
            std::error_code error;
            const std::filesystem::path before = std::filesystem::read_symlink(proc + "/exe", error);
            if (error) continue;
            std::ifstream statusFile(proc + "/status");
            std::string line, groups;
            while (std::getline(statusFile, line))
                if (line.starts_with("Gid:") || line.starts_with("Groups:")) groups += line + "\n";
            const std::filesystem::path after = std::filesystem::read_symlink(proc + "/exe", error);
            if (error || before != after || !statusNamesGroup(groups, group_)) continue;
            if (!isOurs_(before)) holders_.insert(before.string() + " " + groups);
        }
        ::usleep(500);
    }

    static std::set<pid_t> descendants() {
        std::set<pid_t> found;
        std::vector<pid_t> next{::getpid()};
        while (!next.empty()) {
            const pid_t parent = next.back();
            next.pop_back();
            for (const pid_t child : childrenNow(parent))
                if (found.insert(child).second) next.push_back(child);
        }
        return found;
    }

    gid_t group_;
    std::function<bool(const std::filesystem::path&)> isOurs_;
    std::set<std::string> holders_;
    std::atomic<bool> done_ = false;
    std::thread thread_;
};

}  // namespace vantle::testing
