// Desktop notifications against a real private dbus-daemon standing in for this user's session
// bus, with a stand-in notification server on it that records each Notify call. A body takes the
// server's small markup, so a peer's chosen name inside it must arrive escaped: the server then
// shows its characters instead of a link, bold text or an image.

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
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantle {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path notificationsBusDaemon = "/usr/bin/dbus-daemon";

// A bus client that completes the handshake at `address`, or null.
sd_bus* connectTo(const std::string& address) {
    // On success the caller owns the connection and must release it with sd_bus_flush_close_unref.
    // On failure it is released here, so null leaves nothing to clean up.
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_flush_close_unref(bus);
        return nullptr;
    }
    return bus;
}

// org.freedesktop.Notifications on the bus, answering Notify with the id 7 on its own thread and
// keeping each call's summary and body.
class NotificationServer {
public:
    // As long as `ok_` is false, no thread runs. The object is registered before the name is
    // requested, so a client that finds the name can already call Notify.
    explicit NotificationServer(const std::string& address) {
        bus_ = connectTo(address);
        if (!bus_) return;
        if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", table, this) < 0)
            return;
        if (sd_bus_request_name(bus_, "org.freedesktop.Notifications", 0) < 0) return;
        ok_ = true;
        thread_ = std::thread([this] {
            while (!stopping_) {
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                // Waits 20 ms at most, which bounds how long the destructor's join takes on an
                // idle bus.
                sd_bus_wait(bus_, 20'000);
            }
        });
    }
    ~NotificationServer() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    bool ok() const { return ok_; }
    // Returns a copy made under the lock, so the test can inspect it while the server's thread
    // goes on recording.
    std::vector<std::pair<std::string, std::string>> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    static int notify(sd_bus_message* call, void* userdata, sd_bus_error*) {
        auto& self = *static_cast<NotificationServer*>(userdata);
        const char* application = nullptr;
        std::uint32_t replaces = 0;
        const char* icon = nullptr;
        const char* summary = nullptr;
        const char* body = nullptr;
        // Reads the first five of the eight arguments in `susssasa{sv}i`: application, replaced
        // id, icon, summary and body. The actions, hints and timeout after them stay unread.
        const int r = sd_bus_message_read(call, "susss", &application, &replaces, &icon, &summary, &body);
        if (r < 0) return r;
        {
            std::lock_guard lock(self.mutex_);
            // The strings are copied because the pointers belong to the message. Recording comes
            // before the reply, so once the caller has the id 7, the entry is already in the list.
            self.received_.emplace_back(summary, body);
        }
        return sd_bus_reply_method_return(call, "u", 7u);
    }
    static const sd_bus_vtable table[];

    sd_bus* bus_ = nullptr;
    bool ok_ = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> received_;
};

const sd_bus_vtable NotificationServer::table[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", NotificationServer::notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

TEST(DesktopNotifications, APeersNameReachesTheNotificationBodyEscapedAndTheTitleAsItIs) {
    if (!ChildProcess::canExecute(notificationsBusDaemon)) GTEST_SKIP() << "needs dbus-daemon";
    testing::TemporaryFolder folder{"vt-notify"};
    const std::filesystem::path runtimeRoot = folder.path() / "run";
    const std::filesystem::path userFolder = runtimeRoot / std::to_string(::getuid());
    std::filesystem::create_directories(userFolder);
    ::chmod(userFolder.c_str(), 0700);
    TestHooks::setUserRuntimeRootOverride(runtimeRoot);
    // A failed ASSERT returns from the test at once, so the override is cleared by a destructor
    // rather than by a last statement.
    struct Restore {
        ~Restore() { TestHooks::setUserRuntimeRootOverride(std::nullopt); }
    } restore;
    const std::filesystem::path socket = userFolder / "bus";
    ChildProcessOptions daemon;
    daemon.executable = notificationsBusDaemon;
    daemon.arguments = {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket.string()};
    daemon.environment = {"PATH=/usr/bin:/bin"};
    ChildProcess bus = ChildProcess::spawn(daemon);
    const std::string address = "unix:path=" + socket.string();
    bool ready = false;
    // The socket file can exist before the daemon accepts clients, so a connection is tried as
    // well. 500 attempts with pauses of 10 ms allow about 5 s in all.
    for (int attempt = 0; attempt < 500 && !ready; ++attempt) {
        if (std::filesystem::exists(socket)) {
            if (sd_bus* probe = connectTo(address)) {
                sd_bus_flush_close_unref(probe);
                ready = true;
                break;
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(ready) << "the private session bus did not start";
    // An optional, so that the server can be ended before its bus is.
    std::optional<NotificationServer> server;
    server.emplace(address);
    ASSERT_TRUE(server->ok());

    // `name` is the peer's raw name and `body` the exact text the server must receive. Quotes stay
    // as they are in the link and image cases. The name `&lt;i&gt;` must become
    // `&amp;lt;i&amp;gt;`: text that already looks escaped is escaped once more, so the user sees
    // the name's own characters.
    struct Case {
        std::string name, body;
    } cases[] = {
        {"Ana", "Ana connected to this computer."},
        {"<b>Eve</b>", "&lt;b&gt;Eve&lt;/b&gt; connected to this computer."},
        {"<a href=\"https://example.invalid\">Update now</a>",
         "&lt;a href=\"https://example.invalid\"&gt;Update now&lt;/a&gt; connected to this computer."},
        {"<img src=\"file:///etc/passwd\"/>", "&lt;img src=\"file:///etc/passwd\"/&gt; connected to this computer."},
        {"Tom & Jerry", "Tom &amp; Jerry connected to this computer."},
        {"&lt;i&gt;", "&amp;lt;i&amp;gt; connected to this computer."},
        {"Zo\u00eb \U0001F680", "Zo\u00eb \U0001F680 connected to this computer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "Tom & Jerry" goes in raw here, and the server must get "Tom &amp; Jerry", so the
        // escaping happens inside notify(). The id 7 shows that the server's reply came back.
        EXPECT_EQ(DesktopNotifications::notify("Vantle <session> opened", c.name + " connected to this computer."),
                  std::optional<std::uint32_t>(7u));
        const auto received = server->received();
        // Fatal, because back() on an empty vector is undefined. The expected bodies all differ,
        // so an entry left by an earlier case cannot pass for this one.
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().first, "Vantle <session> opened") << "the title is plain text on the server's side";
        EXPECT_EQ(received.back().second, c.body);
    }
    // The server leaves while the daemon still runs, and only then is the daemon ended.
    server.reset();
    bus.terminate();
    bus.waitOrForceEnd(5000ms);
}

}  // namespace
}  // namespace vantle
