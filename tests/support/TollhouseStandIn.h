#pragma once

// The stand-in production tool (tests/standins/tollhouse, in its compiled tollhouse) in a temporary home: the test writes
// its fixture catalog and failure mode, runs it through the real runner, and reads back what it
// received (argv, environment, stdin) from its log.
//
// The runner starts only a tool of root's in root's folders that the person cannot read, so the
// stand-in is installed as an administrator installs the real one: copied 0751 (root's, of the
// protected group when the test world has one) to /usr/local/bin/tollhouse below a
// trial install root (folders 0755), the one the process already reads its install below
// (TestHooks::installRootOverride) or else one of its own, set for the stand-in's lifetime. Runs
// as root (TrialInstallSettings::whyNotHere).

#include "Vantle/Production/ProductionTool.h"
#include "Vantle/Production/TollhouseClient.h"
#include "Vantle/Production/TollhouseRunner.h"
#include "VantlePlatform/Files/InstallSettings.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/TemporaryFolder.h"
#include "support/TrialInstallSettings.h"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vantle::testing {

// A compiled tollhouse that holds the script tests/standins/tollhouse, as the install tells an
// administrator to install one (the app starts no "#!" tool while it keeps the group at the door).
inline std::filesystem::path tollhouseStandInPath() { return std::filesystem::path(VANTLE_BINARY_DIR) / "tests/bin/vt-tollhouse-standin"; }

// Copies `source` to `place` (absolute, as installed) below the trial install root `root` the way
// an administrator installs a tool: the folders on the way made 0755, the file root's 0751 (of
// `group`, else of root's group): the person may run it but not read it. Returns the copy.
inline std::filesystem::path installTool(const std::filesystem::path& root, const std::filesystem::path& place,
                                         const std::filesystem::path& source = tollhouseStandInPath(), gid_t group = 0) {
    std::filesystem::path folder = root;
    for (const auto& part : place.relative_path().parent_path()) {
        folder /= part;
        std::filesystem::create_directory(folder);
        ::chmod(folder.c_str(), 0755);
    }
    const std::filesystem::path copy = root / place.relative_path();
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
    (void)::chown(copy.c_str(), 0, group);
    ::chmod(copy.c_str(), 0751);
    return copy;
}
// The home the install makes below `root` for programs not ours (root's 0755), which the app hands
// the tool as its HOME, with the stand-in's folder in it as a link to `standInFolder` (the
// test's, often in the person's home, where the test writes the catalog and reads the log).
inline void linkToolHome(const std::filesystem::path& root, const std::filesystem::path& standInFolder) {
    const std::filesystem::path programHome =
        root / InstallSettings::installedFolder().relative_path() / std::string(InstallSettings::programHomeName);
    std::filesystem::path made = root;
    for (const auto& part : programHome.lexically_relative(root)) {
        made /= part;
        std::filesystem::create_directory(made);
        ::chmod(made.c_str(), 0755);
    }
    std::error_code ignored;
    std::filesystem::remove(programHome / ".tollhouse-standin", ignored);
    std::filesystem::create_directory_symlink(standInFolder, programHome / ".tollhouse-standin", ignored);
}

// The stand-in at the default place below `root`.
// `mode` 0755 for a device whose app keeps no group at the door, which reads the tool as the
// person. With `standInFolder`, the tool home below `root` reaches it (linkToolHome).
inline std::filesystem::path installTollhouseStandIn(const std::filesystem::path& root, mode_t mode = 0751,
                                                     const std::optional<std::filesystem::path>& standInFolder = std::nullopt) {
    const std::filesystem::path copy = installTool(root, std::string(ProductionTool::defaultPath));
    ::chmod(copy.c_str(), mode);
    if (standInFolder) linkToolHome(root, *standInFolder);
    return copy;
}

// A catalog of one project "payments" with API_TOKEN and WEBHOOK_SECRET.
inline std::string paymentsCatalog() {
    return R"({"version":1,"projects":[{"project":"payments","fields":[)"
           R"({"id":"host:payments:API_TOKEN","key":"API_TOKEN","optional":false},)"
           R"({"id":"host:payments:WEBHOOK_SECRET","key":"WEBHOOK_SECRET","optional":true}]}]})";
}

class TollhouseStandIn {
public:
    explicit TollhouseStandIn(std::string catalog = paymentsCatalog()) : folder_(home_.path() / ".tollhouse-standin") {
        std::filesystem::create_directories(folder_);
        write("catalog.json", catalog);
        if (auto root = TestHooks::installRootOverride()) {
            installRoot_ = *root;
        } else {
            ownRoot_.emplace();
            installRoot_ = ownRoot_->root();
            TestHooks::setInstallRootOverride(installRoot_);
        }
        // A runner for the current account hands the tool the install's tool home, which reaches
        // the stand-in's folder too.
        installTollhouseStandIn(installRoot_, 0751, folder_);
    }
    ~TollhouseStandIn() {
        if (ownRoot_ && TestHooks::installRootOverride() == installRoot_) TestHooks::setInstallRootOverride(std::nullopt);
        endRunsInTheHome();
    }
    TollhouseStandIn(const TollhouseStandIn&) = delete;
    TollhouseStandIn& operator=(const TollhouseStandIn&) = delete;

    // The trial install root the stand-in is installed below.
    const std::filesystem::path& installRoot() const { return installRoot_; }
    const std::filesystem::path& home() const { return home_.path(); }
    const std::filesystem::path& folder() const { return folder_; }

    void write(const std::string& name, const std::string& text) const {
        std::ofstream(folder_ / name, std::ios::binary | std::ios::trunc) << text;
    }
    void setMode(const std::string& mode) const { write("mode", mode); }

    TollhouseRunner runner(std::chrono::milliseconds limit = TollhouseRunner::defaultTimeLimit,
                           std::filesystem::path executable = std::string(ProductionTool::defaultPath)) const {
        return TollhouseRunner(std::move(executable), home_.path(), "tester", limit);
    }
    TollhouseClient client(std::chrono::milliseconds limit = TollhouseRunner::defaultTimeLimit) const {
        return TollhouseClient(runner(limit));
    }

    // Every run the stand-in logged, oldest first.
    std::vector<nlohmann::json> log() const {
        std::vector<nlohmann::json> runs;
        std::ifstream stream(folder_ / "log.jsonl");
        std::string line;
        while (std::getline(stream, line)) runs.push_back(nlohmann::json::parse(line));
        return runs;
    }
    std::string logText() const {
        std::ifstream stream(folder_ / "log.jsonl");
        std::stringstream text;
        text << stream.rdbuf();
        return text.str();
    }

private:
    // A run of the tool the app started and nobody waited for (the schema a prompt reads as it
    // opens) may still be writing its log when the test ends, and would leave the home behind
    // once the folder is removed: the runs with this home end first.
    void endRunsInTheHome() const {
        const std::string entry = "HOME=" + home_.path().string();
        for (int round = 0; round < 100; ++round) {
            bool found = false;
            std::error_code error;
            for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
                const std::string pid = process.path().filename().string();
                if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || std::stol(pid) == ::getpid()) continue;
                std::ifstream environ(process.path() / "environ", std::ios::binary);
                for (std::string variable; std::getline(environ, variable, '\0');) {
                    if (variable != entry) continue;
                    found = true;
                    (void)::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
                    break;
                }
            }
            if (!found) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    TemporaryFolder home_{"vt-tollhouse"};
    std::filesystem::path folder_;
    std::optional<TrialInstallSettings> ownRoot_;
    std::filesystem::path installRoot_;
};

}  // namespace vantle::testing
