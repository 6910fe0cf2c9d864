#pragma once

// A throw-away Unix user for the tests that act as another person: the test names only users it
// made, never a uid it assumes free or taken, and each is made at a uid no process of the machine
// holds, so whatever runs as it is the test's.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Process/ChildProcess.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace vantle::testing {

// Every uid and gid some process of this machine holds now (real, effective, saved or
// file-system), read from /proc. In a chroot the user database is the chroot's own while /proc
// is the whole machine's: an id free in the one may be another program's in the other.
inline std::set<unsigned long> idsHeldByProcesses() {
    std::set<unsigned long> held;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (!line.starts_with("Uid:") && !line.starts_with("Gid:")) continue;
            std::istringstream ids(line.substr(4));
            for (unsigned long id = 0; ids >> id;) held.insert(id);
        }
    }
    return held;
}

// A number setting of /etc/login.defs, or `fallback` when it is not set there.
inline unsigned long loginDefinition(const std::string& key, unsigned long fallback) {
    std::ifstream definitions("/etc/login.defs");
    for (std::string line; std::getline(definitions, line);) {
        std::istringstream fields(line);
        std::string name;
        unsigned long value = 0;
        if (fields >> name && name == key && fields >> value) return value;
    }
    return fallback;
}

struct AddedAccount {
    bool made = false;
    std::string failure;  // useradd's last status and words when it was not made
};

// Adds the account `name` with useradd and `options` at a uid of its range (the system range with
// "--system") that no account, no group and no process of the whole machine has now, so that a
// test may judge and end processes by that uid, and --user-group gives the group the same id.
// Another run may take the chosen uid first: then another is chosen.
inline AddedAccount addAccountAtAFreeUid(const std::string& name, const std::vector<std::string>& options) {
    const bool system = std::find(options.begin(), options.end(), "--system") != options.end();
    const unsigned long lowest = system ? loginDefinition("SYS_UID_MIN", 100) : loginDefinition("UID_MIN", 1000);
    const unsigned long highest = system ? loginDefinition("SYS_UID_MAX", 999) : loginDefinition("UID_MAX", 60000);
    std::mt19937_64 random{std::random_device{}()};
    AddedAccount added;
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::set<unsigned long> held = idsHeldByProcesses();
        std::vector<unsigned long> free;
        for (unsigned long id = lowest; id <= highest; ++id)
            if (!held.contains(id) && ::getpwuid(static_cast<uid_t>(id)) == nullptr && ::getgrgid(static_cast<gid_t>(id)) == nullptr)
                free.push_back(id);
        if (free.empty()) {
            added.failure = "no uid from " + std::to_string(lowest) + " to " + std::to_string(highest) + " is free on this machine";
            return added;
        }
        const unsigned long uid = free[std::uniform_int_distribution<std::size_t>(0, free.size() - 1)(random)];
        ChildProcessOptions run;
        run.executable = "/usr/sbin/useradd";
        run.arguments = {"--uid", std::to_string(uid)};
        run.arguments.insert(run.arguments.end(), options.begin(), options.end());
        run.arguments.push_back(name);
        run.environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
        const auto result = ChildProcess::run(run, {}, std::chrono::seconds(60));
        if (result.status.exited && result.status.code == 0) {
            added.made = true;
            return added;
        }
        added.failure =
            "useradd " + name + " ended with " +
            (result.status.exited ? "status " + std::to_string(result.status.code) : "signal " + std::to_string(result.status.signal)) +
            ": " + stringOf(result.standardError);
        // 4: the uid was taken meanwhile; 1 and 10: another run held the user database's lock.
        if (!result.status.exited || (result.status.code != 4 && result.status.code != 1 && result.status.code != 10)) return added;
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + attempt * 50));
    }
    return added;
}

// Removes the account `name` (its group with it) that a test made at `uid`. userdel refuses an
// account some process still runs as, and a test's program may outlive it (a bus it autolaunched, a
// lane that was not waited for), so every process of that uid that shares this root is ended
// first: the uid was free on the whole machine when the account was made, so they are the test's.
// A process of another root (beside a chroot, the machine's own) is never touched.
inline void removeAccount(const std::string& name, uid_t uid) {
    struct stat ownRoot {};
    const bool rootKnown = ::stat("/proc/self/root/", &ownRoot) == 0;
    auto processesOfTheUid = [&] {
        std::vector<pid_t> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            const std::string pid = entry.path().filename().string();
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
            // By the ids in its status: an undumpable process's /proc folder is root's.
            bool runsAsTheUid = false;
            std::ifstream status(entry.path() / "status");
            for (std::string line; std::getline(status, line);) {
                if (!line.starts_with("Uid:")) continue;
                std::istringstream ids(line.substr(4));
                for (unsigned long id = 0; ids >> id;) runsAsTheUid = runsAsTheUid || id == uid;
            }
            struct stat root {};
            if (!runsAsTheUid) continue;
            if (!rootKnown || ::stat((entry.path() / "root/").c_str(), &root) != 0 || root.st_dev != ownRoot.st_dev ||
                root.st_ino != ownRoot.st_ino)
                continue;
            found.push_back(static_cast<pid_t>(std::stol(pid)));
        }
        return found;
    };
    for (int attempt = 0; attempt < 40; ++attempt) {
        for (pid_t pid : processesOfTheUid()) (void)::kill(pid, SIGKILL);
        ChildProcessOptions options;
        options.executable = "/usr/sbin/userdel";
        options.arguments = {name};
        options.environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
        const auto result = ChildProcess::run(options, {}, std::chrono::seconds(60));
        // 8: a process still runs as the user (a killed one not yet reaped); 1 and 10: another
        // run held the user database's lock.
        if (!result.status.exited || (result.status.code != 8 && result.status.code != 1 && result.status.code != 10)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + attempt * 25));
    }
}

// The same for an account known by its name alone; nothing when there is no such account.
inline void removeAccount(const std::string& name) {
    if (const struct passwd* entry = ::getpwnam(name.c_str()); entry != nullptr) removeAccount(name, entry->pw_uid);
}

// A system user for the length of one test, with a group of its own: made with useradd, removed
// with userdel (its group with it). Its name is the prefix and eight random digits.
class ThrowAwayUser {
public:
    explicit ThrowAwayUser(const std::string& prefix = "vt-dev-") {
        std::random_device random;
        name_ = prefix + std::to_string(random() % 100000000);
        if (!addAccountAtAFreeUid(name_, {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", "--user-group"}).made) return;
        if (const struct passwd* entry = ::getpwnam(name_.c_str()); entry != nullptr) {
            uid_ = entry->pw_uid;
            gid_ = entry->pw_gid;
        }
        if (const struct group* entry = ::getgrgid(gid_); entry != nullptr) groupName_ = entry->gr_name;
    }
    ~ThrowAwayUser() {
        if (uid_ == 0) return;
        removeAccount(name_, uid_);
        removeQtRuntimeFolder();
    }
    ThrowAwayUser(const ThrowAwayUser&) = delete;
    ThrowAwayUser& operator=(const ThrowAwayUser&) = delete;

    bool made() const { return uid_ != 0 && !groupName_.empty(); }
    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    const std::string& groupName() const { return groupName_; }

private:
    // Qt makes /tmp/runtime-<user> for an app started without a session's runtime folder (the
    // app keeps only /run/user/<uid>). The folder is this user's alone, so it goes with the user:
    // only a real folder of this uid, never through a link.
    void removeQtRuntimeFolder() const {
        const std::filesystem::path folder = "/tmp/runtime-" + name_;
        struct stat status {};
        if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != uid_) return;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string name_, groupName_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

}  // namespace vantle::testing
