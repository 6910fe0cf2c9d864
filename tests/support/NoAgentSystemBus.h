#pragma once

// A system bus of the test's own whose polkit answers that no authentication agent serves
// (vt-polkit-no-agent on a private dbus-daemon): the app's device-owner check then takes the
// fallback's own password dialog, as on a desktop without an agent, and never asks the machine's
// own polkit or bus. The app and its lanes are pointed at it with VANTLE_TEST_SYSTEM_BUS_SOCKET.

#include "VantlePlatform/Process/ChildProcess.h"
#include "support/BuildPaths.h"
#include "support/TemporaryFolder.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vantle::testing {

class NoAgentSystemBus {
public:
    NoAgentSystemBus() {
        namespace fs = std::filesystem;
        folder_.emplace("vt-system-bus", "/tmp");
        fs::permissions(folder_->path(), fs::perms(0755), fs::perm_options::replace);
        socket_ = folder_->path() / "system_bus_socket";
        const fs::path config = folder_->path() / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>system</type><listen>unix:path="
                              << socket_.string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                                 "<allow send_destination=\"*\" eavesdrop=\"false\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
        ChildProcessOptions bus;
        bus.executable = "/usr/bin/dbus-daemon";
        // The bus prints its address once it accepts connections; its socket file is there a
        // moment before, and a client that connects then is refused (on busy cores, often).
        bus.arguments = {"--nofork", "--nopidfile", "--print-address=1", "--config-file=" + config.string()};
        bus.environment = {"PATH=/usr/bin:/bin"};
        bus.standardOutput = ChildStream::pipe();
        bus_.emplace(ChildProcess::spawn(bus));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        if (readUntil(bus_->standardOutput(), "\n", deadline).find('\n') == std::string::npos) return;
        ChildProcessOptions authority;
        authority.executable = std::string(buildPaths::binaryDirectory()) + "/tests/bin/vt-polkit-no-agent";
        authority.arguments = {socket_.string()};
        authority.environment = {"PATH=/usr/bin:/bin"};
        authority.standardOutput = ChildStream::pipe();
        authority_.emplace(ChildProcess::spawn(authority));
        // "ready" once it holds polkit's name.
        ready_ = readUntil(authority_->standardOutput(), "ready\n", deadline).find("ready\n") != std::string::npos;
    }
    ~NoAgentSystemBus() {
        for (auto* child : {&authority_, &bus_})
            if (*child) {
                (*child)->terminate();
                (void)(*child)->waitOrForceEnd(std::chrono::seconds(5));
            }
    }
    NoAgentSystemBus(const NoAgentSystemBus&) = delete;
    NoAgentSystemBus& operator=(const NoAgentSystemBus&) = delete;

    bool ready() const { return ready_; }
    const std::filesystem::path& socket() const { return socket_; }
    std::string environment() const { return "VANTLE_TEST_SYSTEM_BUS_SOCKET=" + socket_.string(); }

private:
    // What `descriptor` says until it has said `wanted`, ends, or `deadline` passes.
    static std::string readUntil(int descriptor, const std::string& wanted, std::chrono::steady_clock::time_point deadline) {
        std::string said;
        while (said.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd readable{descriptor, POLLIN, 0};
            if (::poll(&readable, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
            if (n <= 0) break;
            said.append(buffer, static_cast<std::size_t>(n));
        }
        return said;
    }

    std::optional<TemporaryFolder> folder_;
    std::filesystem::path socket_;
    std::optional<ChildProcess> bus_;
    std::optional<ChildProcess> authority_;
    bool ready_ = false;
};

}  // namespace vantle::testing
