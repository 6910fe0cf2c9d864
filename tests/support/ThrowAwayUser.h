#pragma once

// A throw-away Unix user for the tests that act as another person: the test names only users it
// made, never a uid it assumes free or taken.

#include "VantlePlatform/Process/ChildProcess.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace vantle::testing {

// A system user for the length of one test, with a group of its own: made with useradd, removed
// with userdel (its group with it). Its name is the prefix and eight random digits.
class ThrowAwayUser {
public:
    explicit ThrowAwayUser(const std::string& prefix = "vt-dev-") {
        std::random_device random;
        name_ = prefix + std::to_string(random() % 100000000);
        ChildProcessOptions options;
        options.executable = "/usr/sbin/useradd";
        options.arguments = {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", "--user-group", name_};
        options.environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
        const auto made = ChildProcess::run(options, {}, std::chrono::seconds(60));
        if (!made.status.exited || made.status.code != 0) return;
        if (const struct passwd* entry = ::getpwnam(name_.c_str()); entry != nullptr) {
            uid_ = entry->pw_uid;
            gid_ = entry->pw_gid;
        }
        if (const struct group* entry = ::getgrgid(gid_); entry != nullptr) groupName_ = entry->gr_name;
    }
    ~ThrowAwayUser() {
        if (uid_ == 0) return;
        removeQtRuntimeFolder();
        ChildProcessOptions options;
        options.executable = "/usr/sbin/userdel";
        options.arguments = {name_};
        options.environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
        (void)ChildProcess::run(options, {}, std::chrono::seconds(60));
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
