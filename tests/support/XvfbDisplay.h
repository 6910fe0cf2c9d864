#pragma once

// A private virtual X server for tests that need a real one: Xvfb picks a free display itself
// (-displayfd) and names it once it accepts connections, so parallel tests never collide on a
// display number. Also xdotool against that display (finding windows by name, their geometry, a
// click), a screenshot for a person to look at, and polling until a condition holds.

#include "support/SharedLockFile.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Process/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vantle::testing {

inline const std::filesystem::path xvfbPath = "/usr/bin/Xvfb";
inline const std::filesystem::path xdotoolPath = "/usr/bin/xdotool";
inline const std::filesystem::path importPath = "/usr/bin/import";

// Asks `condition` every `interval` until it holds or `limit` has passed; its last answer.
template <class Condition>
bool eventually(std::chrono::milliseconds limit, Condition condition, std::chrono::milliseconds interval = std::chrono::milliseconds(200)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(interval);
    }
    return condition();
}

// The same with the condition first: asked every 50 ms, for 20 s unless told.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return eventually(limit, condition, std::chrono::milliseconds(50));
}

class XvfbDisplay {
public:
    XvfbDisplay() = default;
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;
    ~XvfbDisplay() { stop(); }

    static bool available() { return ChildProcess::canExecute(xvfbPath); }
    static bool xdotoolAvailable() { return ChildProcess::canExecute(xdotoolPath); }

    // Starts the server with one screen of `geometry` (e.g. "1280x800x24"); false when it did not
    // name its display within `limit`. A server that did not come up is still ended by stop().
    bool start(const std::string& geometry, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        const ServerLock lock;
        ChildProcessOptions server;
        server.executable = xvfbPath;
        // -noreset: by default the server resets when its last set-up client leaves and drops
        // every connection still in its set-up, so a program that connects while the one before
        // it ends (a newer lane ending the older, a helper the app starts as it closes) finds "no
        // display" now and then.
        server.arguments = {"-displayfd", "1", "-screen", "0", geometry, "-nolisten", "tcp", "-nolisten", "unix-abstract", "-noreset"};
        server.standardOutput = ChildStream::pipe();
        server_.emplace(ChildProcess::spawn(server));
        const auto number = displayNumber(server_->standardOutput(), limit);
        if (!number) return false;
        name_ = ":" + *number;
        return true;
    }

    void stop() {
        if (!server_) return;
        const ServerLock lock;
        // A server gone before the test is done explains a client's "could not connect to
        // display": it says so in the test's log, with how it ended.
        if (!server_->isRunning()) {
            const ChildExitStatus ended = server_->waitOrForceEnd(std::chrono::seconds(1));
            std::fprintf(stderr, "Xvfb on %s ended before the test stopped it (%s %d)\n", name_.c_str(),
                         ended.exited ? "exit status" : "signal", ended.exited ? ended.code : ended.signal);
            server_.reset();
            return;
        }
        server_->terminate();
        server_->waitOrForceEnd(std::chrono::seconds(5));
        server_.reset();
    }

    // The DISPLAY value, ":N".
    const std::string& name() const { return name_; }

    ChildProcess::Result xdotool(std::vector<std::string> arguments, std::chrono::milliseconds limit = std::chrono::seconds(15)) const {
        ChildProcessOptions options;
        options.executable = xdotoolPath;
        options.arguments = std::move(arguments);
        options.environment = {"DISPLAY=" + name_};
        return ChildProcess::run(options, {}, limit);
    }

    // The visible windows whose name matches the pattern, one id a line.
    std::string visibleWindows(const std::string& pattern, std::chrono::milliseconds limit = std::chrono::seconds(15)) const {
        return stringOf(xdotool({"search", "--onlyvisible", "--name", pattern}, limit).standardOutput);
    }

    // Every visible window of any program (each sets its class, also the pop-up menus that set
    // no name), one id a line.
    std::string everyVisibleWindow() const { return stringOf(xdotool({"search", "--onlyvisible", "--class", "."}).standardOutput); }

    // Whether a window shows now that did not in `before` (what everyVisibleWindow gave then): a
    // menu a click opened, whatever the stacking order did meanwhile.
    bool showsAWindowBeyond(const std::string& before) const {
        const std::string now = everyVisibleWindow();
        std::istringstream ids(now);
        for (std::string id; std::getline(ids, id);)
            if (!id.empty() && ("\n" + before).find("\n" + id + "\n") == std::string::npos) return true;
        return false;
    }

    // The first of them, or "" when none shows.
    std::string firstVisibleWindow(const std::string& pattern) const {
        const std::string ids = visibleWindows(pattern);
        return ids.substr(0, ids.find('\n'));
    }

    // Waits up to `limit` for `ended`, pressing Return now and then in the first visible window
    // whose name matches `pattern`: a recovery ceremony ends on a screen whose Done (the default
    // button) ends the run. False at once when `stop` holds before a press (a window that would
    // take the key instead, such as a folder panel).
    bool endedAfterDone(const std::string& pattern, const std::function<bool()>& ended, std::chrono::milliseconds limit,
                        const std::function<bool()>& stop = {}) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (eventually(std::chrono::seconds(5), ended)) return true;
            if (stop && stop()) return false;
            const std::string window = firstVisibleWindow(pattern);
            if (window.empty()) continue;
            xdotool({"windowfocus", "--sync", window});
            xdotool({"key", "Return"});
        }
        return ended();
    }

    // A window's place and size as `xdotool getwindowgeometry --shell` tells them: WINDOW, X, Y,
    // WIDTH, HEIGHT (empty when the window is gone).
    std::map<std::string, int> geometry(const std::string& window) const {
        std::map<std::string, int> values;
        std::istringstream lines(stringOf(xdotool({"getwindowgeometry", "--shell", window}).standardOutput));
        for (std::string line; std::getline(lines, line);) {
            const auto equals = line.find('=');
            if (equals != std::string::npos) values[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
        }
        return values;
    }

    // The first visible window whose name matches and whose width is `width`, with its geometry.
    std::optional<std::map<std::string, int>> windowOfWidth(const std::string& pattern, int width) const {
        std::istringstream ids(visibleWindows(pattern));
        for (std::string id; std::getline(ids, id);) {
            if (id.empty()) continue;
            std::map<std::string, int> values = geometry(id);
            if (values["WIDTH"] == width) return values;
        }
        return std::nullopt;
    }

    // A click of the first button at (x, y) within the window that `geometry` describes.
    void click(const std::map<std::string, int>& window, int x, int y) const {
        xdotool({"mousemove", "--window", std::to_string(window.at("WINDOW")), std::to_string(x), std::to_string(y), "click", "1"});
    }

    // With the variable `folderVariable` set to a folder, saves the whole screen there as
    // <name>.png (ImageMagick's import) for a person to look at; otherwise does nothing.
    void saveScreen(const std::string& name, const char* folderVariable = "VANTLE_PROMPT_SCREENSHOTS") const {
        const char* folder = std::getenv(folderVariable);
        if (folder == nullptr || !ChildProcess::canExecute(importPath)) return;
        ChildProcessOptions options;
        options.executable = importPath;
        options.arguments = {"-display", name_, "-window", "root", (std::filesystem::path(folder) / (name + ".png")).string()};
        options.environment = {"DISPLAY=" + name_, "PATH=/usr/bin:/bin"};
        (void)ChildProcess::run(options, {}, std::chrono::seconds(30));
    }

private:
    // Xvfb takes the first display whose socket in /tmp/.X11-unix answers no connection: it
    // unlinks that name and binds its own (with -displayfd it makes no lock file). Two servers
    // starting at once, or one starting while another ends and unlinks its name, can so end up
    // on one number, and the clients of one find no server ("could not connect to display :0").
    // Every test process starts and ends its servers one at a time under this lock.
    class ServerLock {
    public:
        ServerLock() : lock_(SharedLockFile::take("/tmp/vt-xvfb-start.lock")) {}

    private:
        std::optional<SharedLockFile> lock_;
    };

    // Reads the display number Xvfb writes once it accepts connections.
    static std::optional<std::string> displayNumber(int descriptor, std::chrono::milliseconds limit) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd entry{descriptor, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0) continue;
            char buffer[32];
            const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
            if (count <= 0) return std::nullopt;
            text.append(buffer, static_cast<std::size_t>(count));
            if (text.find('\n') != std::string::npos) return text.substr(0, text.find('\n'));
        }
        return std::nullopt;
    }

    std::optional<ChildProcess> server_;
    std::string name_;
};

}  // namespace vantle::testing
