// The fallback window's menu as a Wayland client of a headless weston (800 x 480): the window
// stands where the compositor puts it, its Menu button opens the tray's menu (a long one: three
// agent requests and an update beside the usual entries) with the window as its parent, and the
// menu lies within the screen's available area as the client knows it. The client is a child of this program with the environment a Wayland
// session gives it. With VANTLE_WINDOW_SHOTS set to a folder, the compositor's own picture of the
// screen with the menu open is saved there as fallback-menu-wayland.png.

#include "VantlePlatform/Process/ChildProcess.h"
#include "VantleUI/Menu/VantleMenu.h"
#include "VantleUI/Tray/FallbackWindow.h"
#include "VantleUI/Tray/TrayIconRenderer.h"
#include "support/QtPump.h"
#include "support/HeadlessWeston.h"
#include "support/TemporaryFolder.h"

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* childVariable = "VANTLE_WESTON_MENU_CHILD";
constexpr const char* screenshooterPath = "/usr/bin/weston-screenshooter";

using testing::pumpUntil;

MenuState longMenu() {
    MenuState state;
    state.currentVersion = "1.2.3";
    state.upgradeVersion = "1.2.4";
    state.statusMessage = "Checked for updates just now.";
    for (const char* project : {"payments", "billing", "search"})
        state.actionItems.push_back(ActionItem{std::string("act_") + project, ActionKind{}, std::string(project) + " \u2014 Secret Request",
                                               "", "", "", BridgeDate{}, std::nullopt});
    state.profile = UseProfile::everything();
    state.role = AppRole::admin;
    return state;
}

// Weston's own picture of the screen (it lets this client take it: started with --debug).
void saveCompositorShot(const fs::path& runtime) {
    const char* folder = std::getenv("VANTLE_WINDOW_SHOTS");
    if (folder == nullptr || *folder == '\0' || !ChildProcess::canExecute(screenshooterPath)) return;
    const testing::TemporaryFolder into{"vt-f03-menu-shot"};
    ChildProcessOptions shooter;
    shooter.executable = screenshooterPath;
    shooter.workingDirectory = into.path();
    shooter.environment = {"PATH=/usr/bin:/bin", std::string("WAYLAND_DISPLAY=") + testing::HeadlessWeston::socketName,
                           "XDG_RUNTIME_DIR=" + runtime.string()};
    (void)ChildProcess::run(shooter, {}, std::chrono::seconds(30));
    for (const auto& entry : fs::directory_iterator(into.path()))
        if (entry.path().extension() == ".png")
            fs::copy_file(entry.path(), fs::path(folder) / "fallback-menu-wayland.png", fs::copy_options::overwrite_existing);
}

// The client's side, run only as the child of the test below.
TEST(FallbackMenuOnWeston, ChildOpensTheMenu) {
    if (std::getenv(childVariable) == nullptr) GTEST_SKIP() << "the child of TheMenuOpensAsAPopupOfTheWindowWithinTheScreen";
    static int argc = 1;
    static char name[] = "FallbackMenuOnWeston";
    static char* argv[] = {name, nullptr};
    const std::unique_ptr<QApplication> application(new QApplication(argc, argv));
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    QApplication::setQuitOnLastWindowClosed(false);

    QMenu menu;
    menu.setObjectName("tray-menu");
    VantleMenu::populate(menu, VantleMenu::items(longMenu()), [](const MenuItem&) {});
    FallbackWindow window(&menu);
    window.setState(TrayIconRenderer::image(3, 1), QString::fromStdString(TrayIconRenderer::description(3, 1)));
    window.adjustSize();
    // Where the app asks for it: against the top-right corner (a compositor may put it elsewhere).
    const QRect area = window.screen()->availableGeometry();
    window.move(area.right() - window.width() - 16, area.top() + 16);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    auto* button = window.findChild<QPushButton*>("fallback-menu-button");
    ASSERT_NE(button, nullptr);

    QRect shown;
    QWindow* transientParent = nullptr;
    QTimer::singleShot(0, &window, [&] { button->click(); });
    ASSERT_TRUE(pumpUntil([&] {
        if (!menu.isVisible() || menu.windowHandle() == nullptr) return false;
        shown = menu.geometry();
        transientParent = menu.windowHandle()->transientParent();
        return QTest::qWaitForWindowExposed(&menu, 100);
    }));
    std::fprintf(stdout, "menu at %d,%d %dx%d on a screen of %dx%d\n", shown.x(), shown.y(), shown.width(), shown.height(), area.width(),
                 area.height());
    // The parent takes its picture of the screen while the menu is open.
    const fs::path runtime = std::getenv("XDG_RUNTIME_DIR");
    { std::ofstream(runtime / "menu-open") << "open\n"; }
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(runtime / "shot-taken"); }, 60s));
    EXPECT_EQ(transientParent, window.windowHandle()) << "a popup on Wayland is placed relative to the window it belongs to";
    EXPECT_TRUE(area.contains(shown)) << "the menu runs off the screen";
    EXPECT_LE(shown.height(), area.height());
    menu.close();
}

TEST(FallbackMenuOnWeston, TheMenuOpensAsAPopupOfTheWindowWithinTheScreen) {
    if (std::getenv(childVariable) != nullptr) GTEST_SKIP() << "the parent's test";
    if (!testing::HeadlessWeston::available()) GTEST_SKIP() << "needs weston and Qt's Wayland platform (scripts/install-deps)";
    // A small screen, so that a long menu below the window would run off it; pixman draws, so the
    // screenshooter's picture shows what a person would see.
    testing::HeadlessWeston weston("vt-weston-menu", {"--use-pixman", "--width=800", "--height=480", "--debug"});
    ASSERT_TRUE(weston.started()) << "weston made no socket";
    const fs::path& runtimeFolder = weston.runtime();

    ChildProcessOptions child;
    child.executable = fs::read_symlink("/proc/self/exe");
    child.arguments = {"--gtest_filter=FallbackMenuOnWeston.ChildOpensTheMenu"};
    child.environment = {"PATH=/usr/bin:/bin", std::string(childVariable) + "=1", "QT_QPA_PLATFORM=wayland",
                         "HOME=" + runtimeFolder.string()};
    for (const std::string& variable : weston.clientEnvironment()) child.environment.push_back(variable);
    ChildProcess::Result result;
    std::thread client([&] { result = ChildProcess::run(child, {}, std::chrono::minutes(3)); });
    const auto open = std::chrono::steady_clock::now() + 120s;
    while (!fs::exists(runtimeFolder / "menu-open") && std::chrono::steady_clock::now() < open) std::this_thread::sleep_for(50ms);
    if (fs::exists(runtimeFolder / "menu-open")) saveCompositorShot(runtimeFolder);
    { std::ofstream(runtimeFolder / "shot-taken") << "taken\n"; }
    client.join();
    const std::string output(result.standardOutput.begin(), result.standardOutput.end());
    const std::string errors(result.standardError.begin(), result.standardError.end());
    EXPECT_TRUE(result.status.exited && result.status.code == 0) << output << errors;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output << errors;
}

}  // namespace
}  // namespace vantle
