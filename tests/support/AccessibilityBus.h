#pragma once

// A session bus of a test's own with the accessibility bus of AT-SPI on it, and a same-user
// client's walk of the accessible tree over it: what any program of the person reads once the
// bus is on.

#include "VantlePlatform/Process/ChildProcess.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantle::testing {

// A session bus of the test's own; the accessibility bus is started on it on demand, as a
// desktop session does.
class SessionBus {
public:
    static constexpr const char* daemonPath = "/usr/bin/dbus-daemon";
    static constexpr const char* gdbusPath = "/usr/bin/gdbus";
    static bool available() {
        return ChildProcess::canExecute(daemonPath) && ChildProcess::canExecute(gdbusPath) &&
               ChildProcess::canExecute("/usr/libexec/at-spi-bus-launcher");
    }
    // `listen`, when given, is the address the bus listens on instead of its configuration's.
    bool start(const std::string& display, const std::string& listen = {}) {
        ChildProcessOptions options;
        options.executable = daemonPath;
        options.arguments = {"--session", "--nofork", "--print-address=1"};
        if (!listen.empty()) options.arguments.push_back("--address=" + listen);
        // The accessibility bus it starts keeps its socket below the home.
        options.environment = {"PATH=/usr/bin:/bin"};
        // An X display, when there is one; on Wayland the bus needs none.
        if (!display.empty()) options.environment.push_back("DISPLAY=" + display);
        for (const char* kept : {"HOME", "XDG_RUNTIME_DIR"})
            if (const char* value = std::getenv(kept)) options.environment.push_back(std::string(kept) + "=" + value);
        options.standardOutput = ChildStream::pipe();
        daemon_.emplace(ChildProcess::spawn(options));
        std::string line;
        char c = 0;
        while (::read(daemon_->standardOutput(), &c, 1) == 1 && c != '\n') line += c;
        address_ = line;
        return !address_.empty();
    }
    // Ending the session bus ends the accessibility bus and its registry, which watch it.
    void stop() {
        if (!daemon_) return;
        daemon_->terminate();
        daemon_->waitOrForceEnd(std::chrono::seconds(5));
        daemon_.reset();
    }
    ~SessionBus() { stop(); }
    const std::string& address() const { return address_; }

    // One call of gdbus on the bus at `address`; its output.
    static std::string call(const std::string& address, const std::vector<std::string>& arguments) {
        ChildProcessOptions options;
        options.executable = gdbusPath;
        options.arguments = {"call", "--address", address};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        // A UTF-8 locale, or gdbus prints every other character as "?".
        options.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
        const auto result = ChildProcess::run(options, {}, std::chrono::seconds(10));
        return std::string(result.standardOutput.begin(), result.standardOutput.end());
    }

private:
    std::optional<ChildProcess> daemon_;
    std::string address_;
};

// One node of the accessible tree as AT-SPI hands it out.
struct AccessibleNode {
    std::string role;
    // The role's number (GetRole), which a screen reader reads: Qt names a password field's role
    // "text" but numbers it as a password text (40).
    std::string roleNumber;
    std::string name;
    std::string description;
    std::string text;  // through the text interface, when the node offers one
};

// The address of the accessibility bus the session bus at `sessionAddress` hands out, or none.
std::string accessibilityBusAddress(const std::string& sessionAddress);

// Calls, as any client of the bus may, every action that a node of an application's tree offers,
// except those of the nodes `skip` names and, unless `pushButtonsToo`, of push buttons (which end
// or leave the screen); the names of the actions called, each as "<node name>: <action>".
std::vector<std::string> callEveryAction(const std::string& sessionAddress, const std::function<bool(const std::string&)>& skip,
                                         bool pushButtonsToo = false);

// Walks the accessible tree of every application registered on the accessibility bus.
//
// Both walks are one client's connection to the accessibility bus (GLib's, as GTK's screen
// readers have), and each field of a node reads as `gdbus call` prints that reply: a name is
// "(<'Word 1'>,)", a role "('label',)".
std::vector<AccessibleNode> accessibleTree(const std::string& sessionAddress);

}  // namespace vantle::testing
