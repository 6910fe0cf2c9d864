#pragma once

// A session bus of a test's own with the accessibility bus of AT-SPI on it, and a same-user
// client's walk of the accessible tree over it: what any program of the person reads once the
// bus is on.

#include "VantlePlatform/Process/ChildProcess.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <set>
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
inline std::string accessibilityBusAddress(const std::string& sessionAddress) {
    const std::string reply = SessionBus::call(
        sessionAddress, {"--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"});
    const auto open = reply.find('\''), close = reply.rfind('\'');
    if (open == std::string::npos || close <= open) return {};
    return reply.substr(open + 1, close - open - 1);
}

// Calls, as any client of the bus may, every action that a node of an application's tree offers,
// except those of the nodes `skip` names and, unless `pushButtonsToo`, of push buttons (which end
// or leave the screen); the names of the actions called, each as "<node name>: <action>".
template <class Skip>
std::vector<std::string> callEveryAction(const std::string& sessionAddress, Skip&& skip, bool pushButtonsToo = false);

// Walks the accessible tree of every application registered on the accessibility bus.
inline std::vector<AccessibleNode> accessibleTree(const std::string& sessionAddress) {
    std::vector<AccessibleNode> nodes;
    const std::string reply = SessionBus::call(
        sessionAddress, {"--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"});
    const auto open = reply.find('\''), close = reply.rfind('\'');
    if (open == std::string::npos || close <= open) return nodes;
    const std::string bus = reply.substr(open + 1, close - open - 1);
    const std::regex reference(R"(\('([^']+)', (?:objectpath )?'(/[^']*)'\))");
    auto children = [&](const std::string& dest, const std::string& path) {
        std::vector<std::pair<std::string, std::string>> found;
        const std::string listed =
            SessionBus::call(bus, {"--dest", dest, "--object-path", path, "--method", "org.a11y.atspi.Accessible.GetChildren"});
        for (std::sregex_iterator at(listed.begin(), listed.end(), reference), end; at != end; ++at) found.emplace_back((*at)[1], (*at)[2]);
        return found;
    };
    auto property = [&](const std::string& dest, const std::string& path, const char* name) {
        return SessionBus::call(bus, {"--dest", dest, "--object-path", path, "--method", "org.freedesktop.DBus.Properties.Get",
                                      "org.a11y.atspi.Accessible", name});
    };
    std::vector<std::pair<std::string, std::string>> pending = children("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root");
    std::set<std::pair<std::string, std::string>> seen;
    while (!pending.empty() && nodes.size() < 2000) {
        const auto [dest, path] = pending.back();
        pending.pop_back();
        if (!seen.insert({dest, path}).second) continue;
        AccessibleNode node;
        node.role = SessionBus::call(bus, {"--dest", dest, "--object-path", path, "--method", "org.a11y.atspi.Accessible.GetRoleName"});
        node.roleNumber = SessionBus::call(bus, {"--dest", dest, "--object-path", path, "--method", "org.a11y.atspi.Accessible.GetRole"});
        node.name = property(dest, path, "Name");
        node.description = property(dest, path, "Description");
        const std::string interfaces =
            SessionBus::call(bus, {"--dest", dest, "--object-path", path, "--method", "org.a11y.atspi.Accessible.GetInterfaces"});
        if (interfaces.find("org.a11y.atspi.Text") != std::string::npos)
            node.text =
                SessionBus::call(bus, {"--dest", dest, "--object-path", path, "--method", "org.a11y.atspi.Text.GetText", "0", "1000"});
        nodes.push_back(node);
        for (auto& child : children(dest, path)) pending.push_back(std::move(child));
    }
    return nodes;
}

template <class Skip>
std::vector<std::string> callEveryAction(const std::string& sessionAddress, Skip&& skip, bool pushButtonsToo) {
    std::vector<std::string> called;
    const std::string bus = accessibilityBusAddress(sessionAddress);
    if (bus.empty()) return called;
    const std::regex reference(R"(\('([^']+)', (?:objectpath )?'(/[^']*)'\))");
    auto call = [&](const std::string& dest, const std::string& path, std::vector<std::string> method) {
        std::vector<std::string> arguments = {"--dest", dest, "--object-path", path, "--method"};
        arguments.insert(arguments.end(), method.begin(), method.end());
        return SessionBus::call(bus, arguments);
    };
    std::vector<std::pair<std::string, std::string>> pending;
    auto addChildren = [&](const std::string& dest, const std::string& path) {
        const std::string listed = call(dest, path, {"org.a11y.atspi.Accessible.GetChildren"});
        for (std::sregex_iterator at(listed.begin(), listed.end(), reference), end; at != end; ++at)
            pending.emplace_back((*at)[1], (*at)[2]);
    };
    addChildren("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root");
    std::set<std::pair<std::string, std::string>> seen;
    while (!pending.empty() && seen.size() < 2000) {
        const auto [dest, path] = pending.back();
        pending.pop_back();
        if (!seen.insert({dest, path}).second) continue;
        addChildren(dest, path);
        const std::string role = call(dest, path, {"org.a11y.atspi.Accessible.GetRoleName"});
        const std::string name = call(dest, path, {"org.freedesktop.DBus.Properties.Get", "org.a11y.atspi.Accessible", "Name"});
        if ((!pushButtonsToo && role.find("'push button'") != std::string::npos) || skip(name)) continue;
        if (call(dest, path, {"org.a11y.atspi.Accessible.GetInterfaces"}).find("org.a11y.atspi.Action") == std::string::npos) continue;
        const std::string count = call(dest, path, {"org.freedesktop.DBus.Properties.Get", "org.a11y.atspi.Action", "NActions"});
        const auto digits = count.find_first_of("0123456789");
        const int actions = digits == std::string::npos ? 0 : std::atoi(count.c_str() + digits);
        for (int i = 0; i < actions; ++i) {
            const std::string action = call(dest, path, {"org.a11y.atspi.Action.GetName", std::to_string(i)});
            (void)call(dest, path, {"org.a11y.atspi.Action.DoAction", std::to_string(i)});
            called.push_back(name + ": " + action);
        }
    }
    return called;
}

}  // namespace vantle::testing
