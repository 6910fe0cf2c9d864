#pragma once

// A polkit daemon of a test's own, on a system bus of its own: a shell script run as root in a
// private mount namespace puts an empty folder over /run/dbus, over polkit's action folder and
// over its rules folder in /etc, copies the install's action files in, starts dbus-daemon with a
// configuration of the test's and polkitd on it, then runs the test's own lines. It prints "no-namespace" or "no-polkit"
// (and ends) when the namespace or the daemon cannot be had, which the test reads as a skip.

#include "VantlePlatform/Process/ChildProcess.h"
#include "support/FileContents.h"
#include "support/PrivateMountNamespace.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::testing::PrivatePolkitBus {

struct Run {
    int code = -1;
    std::string out;
    std::string err;
};

// A program run as this (root) process with a plain PATH, in "/", with `environment`.
inline Run runProgram(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                      std::vector<std::string> environment = {}, std::chrono::seconds timeout = std::chrono::seconds(300)) {
    ChildProcessOptions options;
    options.executable = executable;
    options.arguments = arguments;
    environment.emplace_back("PATH=/usr/bin:/bin:/usr/sbin:/sbin");
    options.environment = environment;
    options.workingDirectory = "/";
    const auto result = ChildProcess::run(options, {}, timeout);
    return {result.status.exited ? result.status.code : -1, stringOf(result.standardOutput), stringOf(result.standardError)};
}

// Writes the private bus's configuration (anyone may own and call anything on it) into `folder`;
// with `connectionsPerUser`, the bus takes at most that many connections of each user, as a
// system bus's own limit does, and the file is named for it.
inline std::filesystem::path writeConfiguration(const std::filesystem::path& folder, int connectionsPerUser = 0) {
    const std::filesystem::path file =
        folder / (connectionsPerUser > 0 ? "system-bus-" + std::to_string(connectionsPerUser) + ".conf" : std::string("system-bus.conf"));
    const std::string limit = connectionsPerUser > 0
                                  ? "  <limit name=\"max_connections_per_user\">" + std::to_string(connectionsPerUser) + "</limit>\n"
                                  : std::string();
    writeText(file, R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="false"/>
    <allow receive_sender="*"/>
  </policy>
)" + limit + R"(</busconfig>
)");
    return file;
}

// What the polkit daemon is started with, beyond the plain daemon: `environment`, assignments put
// before its command (a preloaded login session, say), `rules`, the text of a rules file of the
// test's own (the machine's rules folder is always covered by an empty one), and `log`, a file that
// takes what the daemon reports (each agent it registers, for one) instead of nothing.
struct Daemon {
    int tries = 50;
    std::string environment;
    std::string rules;
    std::string log;
};

// The script: its first two arguments are the folder of action files and the configuration, the
// rest are the test's lines' own ("$@" once the two are shifted off). polkitd is given `tries`
// tenths of a second to take its name.
inline std::string script(std::string_view lines, const Daemon& daemon) {
    std::string rules;
    const std::string reports = daemon.log.empty() ? "--no-debug >/dev/null" : ">'" + daemon.log + "'";
    if (!daemon.rules.empty()) rules = "cat > /etc/polkit-1/rules.d/50-test.rules <<'RULES'\n" + daemon.rules + "\nRULES\n";
    return R"(set -eu
actions="$1"; config="$2"; shift 2
mkdir -p /run/dbus /usr/share/polkit-1/actions 2>/dev/null || true
mount -t tmpfs -o mode=0755 tmpfs /run/dbus 2>/dev/null || { echo no-namespace; exit 0; }
mount -t tmpfs -o mode=0755 tmpfs /usr/share/polkit-1/actions || { echo no-namespace; exit 0; }
if [ -d /etc/polkit-1/rules.d ]; then mount -t tmpfs -o mode=0755 tmpfs /etc/polkit-1/rules.d; fi
cp -- "$actions"/*.policy /usr/share/polkit-1/actions/
)" + rules +
           R"(dbus-daemon --config-file="$config" --nofork >/dev/null 2>&1 & bus=$!
trap 'kill $bus ${polkit:-} 2>/dev/null || true' EXIT
i=0; while [ ! -S /run/dbus/system_bus_socket ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done
)" + daemon.environment +
           " /usr/lib/polkit-1/polkitd " + reports + R"( 2>&1 & polkit=$!
i=0; while ! dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetNameOwner string:org.freedesktop.PolicyKit1 >/dev/null 2>&1; do
  i=$((i+1)); [ $i -lt )" +
           std::to_string(daemon.tries) + R"( ] || { echo no-polkit; exit 0; }; sleep 0.1
done
)" + std::string(lines);
}

inline std::string script(std::string_view lines, int tries = 50) {
    Daemon daemon;
    daemon.tries = tries;
    return script(lines, daemon);
}

// Runs `script` through unshare in a private mount namespace, with the action folder and the
// configuration first and then `arguments`. Where no such namespace can be had, nothing runs and
// the answer is the script's own "no-namespace", with the reason as its error output.
inline Run run(const std::string& text, const std::filesystem::path& actions, const std::filesystem::path& configuration,
               const std::vector<std::string>& arguments, std::vector<std::string> environment = {}) {
    if (const auto why = whyNoPrivateMountNamespace()) return {0, "no-namespace\n", *why};
    std::vector<std::string> all{"--mount",        "--propagation",       "private", "/bin/sh", "-c", text, "sh",
                                 actions.string(), configuration.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runProgram(unshareProgram, all, std::move(environment));
}

}  // namespace vantle::testing::PrivatePolkitBus
