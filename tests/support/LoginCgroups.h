#pragma once

// logind's cgroup folders of one user, made below a folder of the test's own in the cgroup2
// hierarchy (as root): a login session's scope, user.slice/user-<uid>.slice/session-<id>.scope,
// and a unit of the user's manager, user.slice/user-<uid>.slice/user@<uid>.service/app.slice/<unit>.
// The login-session stand-in reads a process's session from them as logind does
// (standinEnvironment). A process is put in one by writing its pid to the folder's cgroup.procs,
// which a script does for itself before it execs (inCgroupCommand). Everything made is removed
// when the object goes, after what is left in it is moved out.

#include "support/FileContents.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vantle::testing {

class LoginCgroups {
public:
    // Nothing where no cgroup2 hierarchy can be written here, with the reason in `why`.
    static std::unique_ptr<LoginCgroups> make(uid_t uid, std::string& why) {
        namespace fs = std::filesystem;
        if (::geteuid() != 0) {
            why = "moving processes between cgroups needs root";
            return nullptr;
        }
        std::ifstream mounts("/proc/self/mountinfo");
        std::string line;
        fs::path mount;
        while (std::getline(mounts, line)) {
            const auto separator = line.find(" - ");
            if (separator == std::string::npos || line.compare(separator + 3, 8, "cgroup2 ") != 0) continue;
            std::istringstream fields(line.substr(0, separator));
            std::string field;
            for (int i = 0; i < 5 && fields >> field; ++i) {
            }
            mount = field;
            break;
        }
        if (mount.empty()) {
            why = "no cgroup2 hierarchy is mounted";
            return nullptr;
        }
        std::random_device random;
        const std::string root = "/vantle-login-" + std::to_string(random() % 1000000000);
        std::unique_ptr<LoginCgroups> made(new LoginCgroups(mount, root, uid));
        std::error_code error;
        if (!fs::create_directory(mount.string() + root, error)) {
            why = "the cgroup2 hierarchy at " + mount.string() + " cannot be written: " + error.message();
            return nullptr;
        }
        made->folders_.push_back(mount.string() + root);
        // A process moved there must read that path as its own, as the stand-in will.
        const fs::path probe = made->managerUnit("vantle-probe.service");
        const std::string seen = made->runIn(probe, "grep '^0::' /proc/self/cgroup");
        if (seen != "0::" + made->relative(probe) + "\n") {
            why = "a process moved to " + probe.string() + " does not read that cgroup as its own (" + seen + ")";
            return nullptr;
        }
        return made;
    }

    ~LoginCgroups() {
        for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
            for (int tries = 0; tries < 100; ++tries) {
                std::ifstream left(*folder / "cgroup.procs");
                for (std::string pid; std::getline(left, pid);) std::ofstream(mount_ / "cgroup.procs") << pid << "\n";
                std::error_code error;
                if (std::filesystem::remove(*folder, error) || !std::filesystem::exists(*folder)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }

    // The scope of login session `id`, made on first use.
    std::filesystem::path session(const std::string& id) { return folder(userSlice() + "/session-" + id + ".scope"); }
    // A unit of the user's manager, made on first use.
    std::filesystem::path managerUnit(const std::string& unit) {
        return folder(userSlice() + "/user@" + std::to_string(uid_) + ".service/app.slice/" + unit);
    }

    // The test's folder, as a path of the hierarchy (what VANTLE_TEST_CGROUP_ROOT takes).
    const std::string& root() const { return root_; }

    // The stand-in's environment entries, separated by spaces (no entry holds one).
    std::string standinEnvironment() const {
        return "VANTLE_STANDIN_CGROUP_MOUNT=" + mount_.string() + " VANTLE_STANDIN_CGROUP_ROOT=" + root_;
    }

    // Writes into `folder` a program that runs a command in a cgroup, `in-cgroup <folder> <command>
    // [<argument>...]`, by execs alone (so that a script's $! is the command's pid); a script's line
    // that names it "$in_cgroup".
    static std::string inCgroupCommand(const std::filesystem::path& folder) {
        const std::filesystem::path program = folder / "in-cgroup";
        writeText(program, "#!/bin/sh\necho $$ > \"$1/cgroup.procs\" && shift && exec \"$@\"\n");
        std::filesystem::permissions(program, std::filesystem::perms(0755), std::filesystem::perm_options::replace);
        return "in_cgroup='" + program.string() + "'\n";
    }

private:
    LoginCgroups(std::filesystem::path mount, std::string root, uid_t uid) : mount_(std::move(mount)), root_(std::move(root)), uid_(uid) {}

    std::string userSlice() const { return "/user.slice/user-" + std::to_string(uid_) + ".slice"; }

    std::string relative(const std::filesystem::path& folder) const { return folder.string().substr(mount_.string().size()); }

    std::filesystem::path folder(const std::string& below) {
        std::filesystem::path path = mount_.string() + root_;
        std::istringstream parts(below);
        for (std::string part; std::getline(parts, part, '/');) {
            if (part.empty()) continue;
            path /= part;
            std::error_code error;
            if (std::filesystem::create_directory(path, error)) folders_.push_back(path);
        }
        return path;
    }

    std::string runIn(const std::filesystem::path& folder, const std::string& command) const {
        const std::string line = "/bin/sh -c 'echo $$ > \"" + folder.string() + "/cgroup.procs\" && exec /bin/sh -c \"" + command + "\"'";
        std::string output;
        if (FILE* pipe = ::popen(line.c_str(), "r")) {
            char buffer[512];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
            ::pclose(pipe);
        }
        return output;
    }

    std::filesystem::path mount_;
    std::string root_;
    uid_t uid_;
    std::vector<std::filesystem::path> folders_;
};

}  // namespace vantle::testing
