// The accessibility bus's address as the app asks it of this user's session bus: a real private
// dbus-daemon where the system puts the user's bus, and a launcher of the test's own on it
// (org.a11y.Bus), as any program of the person could register, answering GetAddress with each
// case's text. Only one local socket is taken; a transport that runs a program or leaves the
// machine, a list of addresses or no launcher at all gives nothing.

#include "VantlePlatform/Session/DesktopBus.h"

#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vantle {
namespace {

using namespace std::chrono_literals;

sd_bus* connectTo(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_flush_close_unref(bus);
        return nullptr;
    }
    return bus;
}

// org.a11y.Bus on the bus, answering GetAddress with `answer` on its own thread.
class Launcher {
public:
    explicit Launcher(const std::string& address) {
        bus_ = connectTo(address);
        if (!bus_ || sd_bus_add_object_vtable(bus_, nullptr, "/org/a11y/bus", "org.a11y.Bus", table, this) < 0 ||
            sd_bus_request_name(bus_, "org.a11y.Bus", 0) < 0)
            return;
        ok_ = true;
        thread_ = std::thread([this] {
            while (!stopping_) {
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                sd_bus_wait(bus_, 20'000);
            }
        });
    }
    ~Launcher() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    bool ok() const { return ok_; }
    void answer(std::string text) {
        const std::lock_guard hold(mutex_);
        answer_ = std::move(text);
    }

private:
    static int getAddress(sd_bus_message* call, void* userdata, sd_bus_error*) {
        auto& self = *static_cast<Launcher*>(userdata);
        const std::lock_guard hold(self.mutex_);
        return sd_bus_reply_method_return(call, "s", self.answer_.c_str());
    }
    static const sd_bus_vtable table[];

    sd_bus* bus_ = nullptr;
    bool ok_ = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string answer_;
};

const sd_bus_vtable Launcher::table[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetAddress", "", "s", Launcher::getAddress, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

TEST(AccessibilityBusAddress, OnlyOneLocalSocketFromTheLauncherIsTaken) {
    const std::filesystem::path daemonPath = "/usr/bin/dbus-daemon";
    if (!ChildProcess::canExecute(daemonPath)) GTEST_SKIP() << "needs dbus-daemon";
    testing::TemporaryFolder folder{"vt-a11y-address"};
    const std::filesystem::path runtimeRoot = folder.path() / "run";
    const std::filesystem::path userFolder = runtimeRoot / std::to_string(::getuid());
    std::filesystem::create_directories(userFolder);
    ::chmod(userFolder.c_str(), 0700);
    TestHooks::setUserRuntimeRootOverride(runtimeRoot);
    struct Restore {
        ~Restore() { TestHooks::setUserRuntimeRootOverride(std::nullopt); }
    } restore;

    // No session bus at all.
    EXPECT_EQ(AccessibilityBus::address(), std::nullopt);

    const std::filesystem::path socket = userFolder / "bus";
    ChildProcessOptions daemon;
    daemon.executable = daemonPath;
    // A session bus with no service folders: the system's own launcher is never started in the
    // test's place.
    const std::filesystem::path config = folder.path() / "session.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << socket.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                             "<allow send_destination=\"*\" eavesdrop=\"false\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
    daemon.arguments = {"--config-file=" + config.string(), "--nofork", "--nopidfile"};
    daemon.environment = {"PATH=/usr/bin:/bin"};
    ChildProcess bus = ChildProcess::spawn(daemon);
    const std::string address = "unix:path=" + socket.string();
    bool ready = false;
    // Up to 30 s: a bus daemon starts slowly on two busy cores.
    for (int attempt = 0; attempt < 3000 && !ready; ++attempt) {
        if (sd_bus* probe = std::filesystem::exists(socket) ? connectTo(address) : nullptr) {
            sd_bus_flush_close_unref(probe);
            ready = true;
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_TRUE(ready) << "the private session bus did not start";
    // A bus without a launcher answers at once that none is there.
    EXPECT_EQ(AccessibilityBus::address(), std::nullopt);

    Launcher launcher(address);
    ASSERT_TRUE(launcher.ok());
    struct Case {
        std::string answer;
        bool taken;
    } cases[] = {
        {"unix:path=/run/user/1000/at-spi/bus_0,guid=0123456789abcdef0123456789abcdef", true},
        {"unix:abstract=/tmp/dbus-Xq3k2ZLm,guid=0123456789abcdef0123456789abcdef", true},
        {"unix:path=/run/user/1000/at-spi/bus%5f0", true},
        {"unixexec:path=/bin/sh,argv1=-c,argv2=touch%20/tmp/x", false},
        {"tcp:host=attacker.example,port=4000", false},
        {"nonce-tcp:host=127.0.0.1,port=4000,noncefile=/tmp/n", false},
        {"autolaunch:", false},
        {"unix:path=/run/a;unixexec:path=/bin/sh", false},
        {"unix:path=relative/bus", false},
        {"unix:tmpdir=/tmp", false},
        {"unix:path=/run/a,path=/run/b", false},
        {"unix:path=/run/a,guid=1,guid=2", false},
        {"unix:guid=0123", false},
        {"unix:path=/run/a b", false},
        {"unix:path=/run/a\n", false},
        {"unix:path=/run/a%zz", false},
        {"unix:path=/run/a,", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        launcher.answer(c.answer);
        EXPECT_EQ(AccessibilityBus::address(), c.taken ? std::optional<std::string>(c.answer) : std::nullopt);
    }
    bus.terminate();
    bus.waitOrForceEnd(5000ms);
}

}  // namespace
}  // namespace vantle
