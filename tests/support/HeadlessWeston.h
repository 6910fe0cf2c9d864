#pragma once

// A headless weston for one test: its own runtime folder (0700) as XDG_RUNTIME_DIR, its socket
// there, and the variables a Wayland client of it needs. Ended with the object.

#include "VantlePlatform/Process/ChildProcess.h"
#include "support/TemporaryFolder.h"

#include <QLibraryInfo>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantle::testing {

class HeadlessWeston {
public:
    static constexpr const char* executable = "/usr/bin/weston";
    static constexpr const char* socketName = "wayland-vantle-test";

    // Whether weston and Qt's Wayland platform are installed (scripts/install-deps).
    static bool available() {
        return ChildProcess::canExecute(executable) &&
               std::filesystem::is_regular_file(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() +
                                                "/platforms/libqwayland-generic.so");
    }

    // Starts weston with the headless backend and these further arguments; started() tells
    // whether its socket appeared within 30 s.
    explicit HeadlessWeston(const std::string& label, const std::vector<std::string>& arguments = {}) : runtime_(label) {
        ::chmod(runtime_.path().c_str(), 0700);
        ChildProcessOptions options;
        options.executable = executable;
        options.arguments = {"--backend=headless-backend.so", std::string("--socket=") + socketName, "--idle-time=0"};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.environment = {"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime_.path().string()};
        process_.emplace(ChildProcess::spawn(options));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!started() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~HeadlessWeston() {
        if (!process_) return;
        process_->terminate();
        process_->waitOrForceEnd(std::chrono::seconds(10));
    }
    HeadlessWeston(const HeadlessWeston&) = delete;
    HeadlessWeston& operator=(const HeadlessWeston&) = delete;

    bool started() const { return std::filesystem::exists(runtime_.path() / socketName); }
    const std::filesystem::path& runtime() const { return runtime_.path(); }
    // What a client of this compositor needs beside its own variables.
    std::vector<std::string> clientEnvironment() const {
        return {std::string("WAYLAND_DISPLAY=") + socketName, "XDG_RUNTIME_DIR=" + runtime_.path().string()};
    }

private:
    TemporaryFolder runtime_;
    std::optional<ChildProcess> process_;
};

}  // namespace vantle::testing
