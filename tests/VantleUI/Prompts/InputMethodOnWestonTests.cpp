// Typed secrets and the input method of a Wayland session: weston (its X11 backend on an Xvfb,
// which gives it a seat whose keys come from real X input) runs weston-keyboard as its input
// method, and the app's secret fields are Wayland clients of it. A marker typed into each field
// must be in neither weston's memory nor weston-keyboard's, both ordinary processes of the
// person, and the client's own protocol record shows that no secret field turns the input method
// on or hands it text. An ordinary line edit typed into first shows that Qt does turn the input
// method on in this set-up; without that the run would prove nothing more, and it skips.

#include "VantlePlatform/Process/ChildProcess.h"
#include "VantleUI/Prompts/DeviceOwnerPasswordDialog.h"
#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/RecoveryHelper/NoClipboardFields.h"
#include "support/TemporaryFolder.h"
#include "support/XvfbDisplay.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* childVariable = "VANTLE_INPUT_METHOD_CHILD";
constexpr const char* handshakeVariable = "VANTLE_INPUT_METHOD_HANDSHAKE";
// Times a marker is typed into a field before the run gives up on its keys arriving.
constexpr int typingAttempts = 3;
const fs::path westonExecutable = "/usr/bin/weston";
const fs::path inputMethodExecutable = "/usr/lib/x86_64-linux-gnu/weston-keyboard";
const fs::path x11Backend = "/usr/lib/x86_64-linux-gnu/libweston-10/x11-backend.so";

// The fields in the order the parent types into them; the first is the ordinary control.
const std::vector<std::string> fieldNames = {"an ordinary line edit", "a prompt's secret input", "the device-owner dialog's password",
                                             "the helper's word field"};
// Each field's marker: letters only, which the X keymap types as they are, and distinct.
std::string markerOf(std::size_t field) { return "qzvmarkerjx" + std::string(1, static_cast<char>('a' + field)) + "kwq"; }

bool isPresent(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// How many times `marker` is in the readable memory of process `pid`.
std::size_t copiesInMemory(pid_t pid, const std::string& marker) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::ifstream memory("/proc/" + std::to_string(pid) + "/mem", std::ios::binary);
    std::size_t copies = 0;
    std::vector<char> region;
    for (std::string line; std::getline(maps, line);) {
        unsigned long start = 0, end = 0;
        char permissions[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, permissions) != 3 || permissions[0] != 'r') continue;
        region.resize(end - start);
        memory.clear();
        memory.seekg(static_cast<std::streamoff>(start));
        if (!memory.read(region.data(), static_cast<std::streamsize>(region.size()))) continue;
        const std::string_view view(region.data(), region.size());
        for (std::size_t at = view.find(marker); at != std::string_view::npos; at = view.find(marker, at + 1)) ++copies;
    }
    return copies;
}

// What the client's own protocol record (WAYLAND_DEBUG) says of its keyboard and text input: the
// surface of the window it made last, whether weston's last keyboard event gave that surface the
// keys, whether the text input is on there, and how many keys reached the client from `from` on.
struct ClientRecord {
    std::string surface;
    bool keyboardOnSurface = false;
    bool textInputOn = false;
    std::size_t keysFrom = 0;
};

ClientRecord readRecord(const fs::path& log, std::uintmax_t from) {
    ClientRecord record;
    std::ifstream in(log, std::ios::binary);
    // The id after "wl_surface@" in a line, or "" (a leave names "nil" once the surface is gone).
    auto surfaceIn = [](const std::string& line) {
        const auto at = line.find("wl_surface@");
        if (at == std::string::npos) return std::string();
        const auto start = at + 11;
        return line.substr(start, line.find_first_not_of("0123456789", start) - start);
    };
    for (std::string line; std::getline(in, line);) {
        const bool request = line.find(" -> ") != std::string::npos;
        if (request && line.find(".get_xdg_surface(") != std::string::npos) {
            record.surface = surfaceIn(line);
            record.keyboardOnSurface = record.textInputOn = false;
        } else if (!request && line.find("] wl_keyboard@") != std::string::npos) {
            if (line.find(".enter(") != std::string::npos) record.keyboardOnSurface = surfaceIn(line) == record.surface;
            if (line.find(".leave(") != std::string::npos) record.keyboardOnSurface = false;
            if (line.find(".key(") != std::string::npos && static_cast<std::uintmax_t>(in.tellg()) > from) ++record.keysFrom;
        } else if (!request && line.find("] zwp_text_input_v1@") != std::string::npos) {
            if (line.find(".enter(") != std::string::npos) record.textInputOn = surfaceIn(line) == record.surface;
            if (line.find(".leave(") != std::string::npos) record.textInputOn = false;
        }
    }
    return record;
}

// The child's side: each field in a window of its own, given the keyboard; "ready-N" says so,
// and the parent's "typed-N" says the marker went in.
TEST(InputMethodOnWeston, ChildTakesTheTypedMarkers) {
    const char* handshake = std::getenv(handshakeVariable);
    if (std::getenv(childVariable) == nullptr || handshake == nullptr) GTEST_SKIP() << "the child of NoTypedSecretReachesTheInputMethod";
    static int argc = 1;
    static char name[] = "InputMethodOnWeston";
    static char* argv[] = {name, nullptr};
    const std::unique_ptr<QApplication> application(new QApplication(argc, argv));
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    const fs::path folder = handshake;

    auto take = [&](std::size_t index, QWidget& window, QLineEdit& field) {
        SCOPED_TRACE(fieldNames[index]);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
        window.activateWindow();
        field.setFocus();
        // The compositor gives the window the keyboard in its own time: on a busy machine well
        // after the window shows, and keys typed before then go nowhere.
        const auto focused = std::chrono::steady_clock::now() + 30s;
        while (QGuiApplication::focusWindow() != window.windowHandle() && std::chrono::steady_clock::now() < focused) QTest::qWait(20);
        EXPECT_EQ(QGuiApplication::focusWindow(), window.windowHandle()) << "weston did not make the window the active one";
        field.setFocus();
        QTest::qWait(200);
        std::ofstream(folder / ("ready-" + std::to_string(index))) << "";
        // Keys typed before the compositor gave the window the keyboard go nowhere: the child
        // says whether they arrived, and the parent types again, three times at most.
        for (int attempt = 0; attempt < typingAttempts; ++attempt) {
            const std::string round = std::to_string(index) + "-" + std::to_string(attempt);
            const auto end = std::chrono::steady_clock::now() + 60s;
            while (!isPresent(folder / ("typed-" + round)) && std::chrono::steady_clock::now() < end) QTest::qWait(20);
            // The last keys may still be on their way through the compositor.
            const auto arrived = std::chrono::steady_clock::now() + 10s;
            while (field.text().toStdString() != markerOf(index) && std::chrono::steady_clock::now() < arrived) QTest::qWait(20);
            const bool took = field.text().toStdString() == markerOf(index);
            if (!took && attempt + 1 < typingAttempts) {
                field.clear();
                window.activateWindow();
                field.setFocus();
                QTest::qWait(500);
            }
            std::ofstream(folder / ((took ? "took-" : "missed-") + round)) << "";
            if (took) break;
        }
        // The keys reached the field: the run types into what it means to.
        EXPECT_EQ(field.text().toStdString(), markerOf(index));
        field.clear();
        window.hide();
        QTest::qWait(300);
    };
    {
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* field = new QLineEdit(&window);
        column->addWidget(field);
        window.resize(400, 120);
        take(0, window, *field);
    }
    {
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        SecretTextField* field = PromptWidgets::makeSecretInput(&window);
        column->addWidget(field);
        window.resize(400, 120);
        take(1, window, *field);
    }
    {
        DeviceOwnerPasswordDialog dialog("Vantle needs to confirm it is you.", "Password:");
        auto* field = dialog.findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        take(2, dialog, *field);
    }
    {
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* field = new ClipboardDeniedSecureTextField(&window);
        column->addWidget(field);
        window.resize(400, 120);
        take(3, window, *field);
    }
}

TEST(InputMethodOnWeston, NoTypedSecretReachesTheInputMethod) {
    if (std::getenv(childVariable) != nullptr) GTEST_SKIP() << "the parent's test";
    if (!testing::XvfbDisplay::available() || !testing::XvfbDisplay::xdotoolAvailable() || !ChildProcess::canExecute(westonExecutable) ||
        !ChildProcess::canExecute(inputMethodExecutable) || !isPresent(x11Backend) ||
        !isPresent(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms/libqwayland-generic.so"))
        GTEST_SKIP() << "needs Xvfb, xdotool, weston with its X11 backend and weston-keyboard, and Qt's Wayland platform "
                        "(scripts/install-deps)";
    testing::XvfbDisplay xserver;
    ASSERT_TRUE(xserver.start("1280x900x24"));
    testing::TemporaryFolder runtime("vt-weston-im");
    ::chmod(runtime.path().c_str(), 0700);
    const fs::path handshake = runtime.path() / "handshake";
    fs::create_directory(handshake);
    std::ofstream(runtime.path() / "weston.ini")
        << "[core]\nshell=desktop-shell.so\n[input-method]\npath=" << inputMethodExecutable.string() << "\n";
    const std::string socket = "wayland-vantle-im";
    ChildProcessOptions compositor;
    compositor.executable = westonExecutable;
    compositor.arguments = {"--backend=x11-backend.so",
                            "--socket=" + socket,
                            "--idle-time=0",
                            "--width=1200",
                            "--height=850",
                            "--config=" + (runtime.path() / "weston.ini").string()};
    compositor.environment = {"PATH=/usr/bin:/bin", "DISPLAY=" + xserver.name(), "XDG_RUNTIME_DIR=" + runtime.path().string()};
    ChildProcess weston = ChildProcess::spawn(compositor);
    struct Ender {
        ChildProcess& process;
        ~Ender() {
            process.terminate();
            process.waitOrForceEnd(10s);
        }
    } ender{weston};
    ASSERT_TRUE(testing::eventually(30s, [&] { return isPresent(runtime.path() / socket); })) << "weston made no socket";
    // weston starts its input method itself, as a child.
    std::optional<pid_t> keyboard;
    ASSERT_TRUE(testing::eventually(30s, [&] {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream status(entry.path() / "status");
            std::string line, name;
            pid_t parent = 0;
            while (std::getline(status, line)) {
                if (line.starts_with("Name:")) name = line.substr(line.find_first_not_of(" \t", 5));
                if (line.starts_with("PPid:")) parent = std::atoi(line.c_str() + 5);
            }
            if (parent == weston.pid() && name == "weston-keyboard") keyboard = std::atoi(entry.path().filename().c_str());
        }
        return keyboard.has_value();
    })) << "weston started no input method";
    std::string output;
    // weston's output window, found by its class (it sets no WM_NAME).
    auto outputWindow = [&] {
        const std::string ids = stringOf(xserver.xdotool({"search", "--onlyvisible", "--class", "weston"}).standardOutput);
        return ids.substr(0, ids.find('\n'));
    };
    ASSERT_TRUE(testing::eventually(30s, [&] { return !(output = outputWindow()).empty(); })) << "weston showed no output window";
    // Weston's seat has the keys only while its output window has the X focus, and each change of
    // that focus takes the keyboard from the client and turns its text input off: the focus is
    // given once, before the client shows anything, and nothing else on this server takes it.
    const ChildProcess::Result focusing = xserver.xdotool({"windowfocus", "--sync", output}, 60s);
    ASSERT_TRUE(focusing.status.exited && focusing.status.code == 0) << "the X focus did not go to weston's output window";

    ChildProcessOptions child;
    child.executable = fs::read_symlink("/proc/self/exe");
    child.arguments = {"--gtest_filter=InputMethodOnWeston.ChildTakesTheTypedMarkers"};
    child.environment = {"PATH=/usr/bin:/bin", std::string(childVariable) + "=1", std::string(handshakeVariable) + "=" + handshake.string(),
                         "HOME=" + runtime.path().string(), "QT_QPA_PLATFORM=wayland",
                         // The text-input protocol weston offers, which Qt 6.4 uses only when asked.
                         "QT_WAYLAND_TEXT_INPUT_PROTOCOL=zwp_text_input_v1", "QT_IM_MODULE=wayland", "WAYLAND_DISPLAY=" + socket,
                         "XDG_RUNTIME_DIR=" + runtime.path().string()};
    // The client's own record of every request it sends the compositor (WAYLAND_DEBUG), on its
    // standard error: what weston, and through it the input method, is handed.
    const fs::path protocolLog = runtime.path() / "client-protocol.log";
    child.environment.push_back("WAYLAND_DEBUG=client");
    child.standardOutput = ChildStream::pipe();
    const int log = ::open(protocolLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    child.standardError = ChildStream::fromDescriptor(log);
    ChildProcess client = ChildProcess::spawn(child);
    ::close(log);
    auto logSize = [&] {
        std::error_code ignored;
        const auto size = fs::file_size(protocolLog, ignored);
        return ignored ? std::uintmax_t{0} : size;
    };

    // Per field: the marker's copies in each process's memory, and the text-input requests sent
    // from the previous field's end through this field's typing.
    std::vector<std::size_t> inCompositor, inInputMethod;
    std::vector<std::string> requests;
    std::uintmax_t from = 0;
    std::string misses;
    for (std::size_t index = 0; index < fieldNames.size(); ++index) {
        SCOPED_TRACE(fieldNames[index]);
        ASSERT_TRUE(testing::eventually(60s, [&] { return isPresent(handshake / ("ready-" + std::to_string(index))); }))
            << "the field did not show";
        // Keys typed before weston gives the window's surface the keyboard go nowhere: the
        // client's record must show the keyboard there before anything is typed. The ordinary
        // field is typed into once Qt has turned its text input on, so its keys go that way.
        ClientRecord record;
        ASSERT_TRUE(testing::eventually(
            60s, [&] { return (record = readRecord(protocolLog, 0)).keyboardOnSurface; }, 100ms))
            << "weston did not give the window's surface (wl_surface@" << record.surface << ") the keyboard";
        if (index == 0)
            testing::eventually(
                30s, [&] { return readRecord(protocolLog, 0).textInputOn; }, 100ms);
        // Typed again while the child says the keys went nowhere; the memory is read after each
        // typing, every copy of every attempt counted.
        std::size_t compositorCopies = 0, inputMethodCopies = 0;
        for (int attempt = 0; attempt < typingAttempts; ++attempt) {
            const std::string round = std::to_string(index) + "-" + std::to_string(attempt);
            ASSERT_TRUE(testing::eventually(
                60s, [&] { return readRecord(protocolLog, 0).keyboardOnSurface; }, 100ms))
                << "weston took the keyboard from the window and did not give it back";
            const std::uintmax_t typedFrom = logSize();
            const ChildProcess::Result typing = xserver.xdotool({"type", "--delay", "40", markerOf(index)}, 60s);
            EXPECT_TRUE(typing.status.exited && typing.status.code == 0) << "xdotool did not type the marker";
            std::this_thread::sleep_for(700ms);
            compositorCopies = std::max(compositorCopies, copiesInMemory(weston.pid(), markerOf(index)));
            inputMethodCopies = std::max(inputMethodCopies, copiesInMemory(*keyboard, markerOf(index)));
            std::ofstream(handshake / ("typed-" + round)) << "";
            bool missed = false;
            ASSERT_TRUE(testing::eventually(30s, [&] {
                missed = isPresent(handshake / ("missed-" + round));
                return missed || isPresent(handshake / ("took-" + round));
            })) << "the child said nothing of the typed keys";
            if (!missed) break;
            // A miss says where the keys stopped: before the client, or in it.
            const ClientRecord after = readRecord(protocolLog, typedFrom);
            misses += fieldNames[index] + ", attempt " + std::to_string(attempt + 1) + ": " + std::to_string(after.keysFrom) +
                      " key events reached the client, keyboard " + (after.keyboardOnSurface ? "on" : "not on") + " the window\n";
        }
        inCompositor.push_back(compositorCopies);
        inInputMethod.push_back(inputMethodCopies);
        const std::uintmax_t to = logSize();
        std::ifstream in(protocolLog, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(from));
        std::string sent;
        for (std::string line; in.tellg() < static_cast<std::streamoff>(to) && std::getline(in, line);)
            if (line.find(" -> zwp_text_input_v1@") != std::string::npos) sent += line + "\n";
        requests.push_back(sent);
        from = to;
    }
    const ChildExitStatus status = client.waitOrForceEnd(60s);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(client.standardOutput(), buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    EXPECT_TRUE(status.exited && status.code == 0) << "exit " << status.code << ", signal " << status.signal << "\n" << misses << said;
    EXPECT_NE(said.find("[  PASSED  ] 1 test"), std::string::npos) << said;

    for (std::size_t index = 1; index < fieldNames.size(); ++index) {
        EXPECT_EQ(inCompositor[index], 0u) << fieldNames[index] << ": weston holds the typed secret";
        EXPECT_EQ(inInputMethod[index], 0u) << fieldNames[index] << ": weston-keyboard holds the typed secret";
    }
    auto activates = [](const std::string& sent) { return sent.find(".activate(") != std::string::npos; };
    if (!activates(requests[0]))
        GTEST_SKIP() << "Qt turned the input method on for no field, not even an ordinary one, so this run shows nothing more";
    for (std::size_t index = 1; index < fieldNames.size(); ++index) {
        EXPECT_FALSE(activates(requests[index])) << fieldNames[index] << " turns the input method on:\n" << requests[index];
        EXPECT_EQ(requests[index].find("set_surrounding_text"), std::string::npos)
            << fieldNames[index] << " hands the input method its text:\n"
            << requests[index];
    }
}

}  // namespace
}  // namespace vantle
