#pragma once

// A window manager for the tests that close a window as a person does, by its title bar.

#include "VantlePlatform/Process/ChildProcess.h"
#include "support/TemporaryFolder.h"
#include "support/XvfbDisplay.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantle::testing {

// openbox on the test's display, so windows get a title bar whose close button asks the window
// to close through X (WM_DELETE_WINDOW), as a person's click on it would. Ended with the test.
class TitleBarWindowManager {
public:
    explicit TitleBarWindowManager(const std::string& display) : display_(display) {
        if (!ChildProcess::canExecute(program) || !ChildProcess::canExecute(xprop)) return;
        ChildProcessOptions options;
        options.executable = program;
        options.arguments = {"--sm-disable"};
        options.environment = {"DISPLAY=" + display, "HOME=" + home_.path().string(), "XDG_CONFIG_HOME=" + home_.path().string(),
                               "PATH=/usr/bin:/bin"};
        options.standardError = ChildStream::pipe();
        manager_.emplace(ChildProcess::spawn(options));
    }
    ~TitleBarWindowManager() {
        if (!manager_) return;
        manager_->terminate();
        manager_->waitOrForceEnd(std::chrono::seconds(5));
    }
    TitleBarWindowManager(const TitleBarWindowManager&) = delete;
    TitleBarWindowManager& operator=(const TitleBarWindowManager&) = delete;

    // Whether the manager has announced itself on the root window within `limit`.
    bool runs(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        return manager_ && eventually(limit, [&] {
                   return query({"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
               });
    }

    // Where the close button of the frame the manager drew around `window` sits, in root
    // coordinates: at the right end of the title bar (openbox's default layout ends with it).
    std::optional<std::pair<int, int>> closeButtonOf(const std::string& window) const {
        ChildProcessOptions info;
        info.executable = xwininfo;
        info.arguments = {"-id", window};
        info.environment = {"DISPLAY=" + display_};
        const std::string geometry = stringOf(ChildProcess::run(info, {}, std::chrono::seconds(10)).standardOutput);
        const auto number = [&](const std::string& label) -> std::optional<int> {
            const std::size_t at = geometry.find(label);
            if (at == std::string::npos) return std::nullopt;
            return std::stoi(geometry.substr(at + label.size()));
        };
        // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
        const std::string extents = query({"-id", window, "_NET_FRAME_EXTENTS"});
        int left = 0, right = 0, top = 0, bottom = 0;
        const std::size_t equals = extents.find('=');
        if (equals == std::string::npos || std::sscanf(extents.c_str() + equals + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom) != 4)
            return std::nullopt;
        const auto x = number("Absolute upper-left X:"), y = number("Absolute upper-left Y:"), width = number("Width:");
        if (!x || !y || !width || top <= 0) return std::nullopt;
        const int frameRight = *x + *width + right - 1;
        return std::pair{frameRight - top / 2 - 2, *y - top + top / 2};
    }

    // Where the close button stays once the manager has placed the frame it has just drawn (it may
    // still be moving it): two reads in a row agree, within `limit`.
    std::optional<std::pair<int, int>> settledCloseButtonOf(const std::string& window,
                                                            std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::optional<std::pair<int, int>> button, before;
        const bool settled = eventually(limit, [&] {
            before = std::exchange(button, closeButtonOf(window));
            return button && button == before;
        });
        return settled ? button : std::nullopt;
    }

private:
    static inline const std::filesystem::path program = "/usr/bin/openbox";
    static inline const std::filesystem::path xprop = "/usr/bin/xprop";
    static inline const std::filesystem::path xwininfo = "/usr/bin/xwininfo";

    std::string query(std::vector<std::string> arguments) const {
        ChildProcessOptions options;
        options.executable = xprop;
        options.arguments = std::move(arguments);
        options.environment = {"DISPLAY=" + display_};
        return stringOf(ChildProcess::run(options, {}, std::chrono::seconds(5)).standardOutput);
    }

    std::string display_;
    TemporaryFolder home_{"vt-openbox"};
    std::optional<ChildProcess> manager_;
};

}  // namespace vantle::testing
