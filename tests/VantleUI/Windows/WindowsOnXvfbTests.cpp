// The "Set Up Access" and "VT - Users" windows for real: a private Xvfb the size of a 1366 x 768
// laptop screen with a window manager (openbox, so each window has a title bar), the app at a
// 125 % scale (QT_SCALE_FACTOR) and a 14 pt font, as a person with larger text runs it. Each
// window keeps its title bar and its foot on the screen, the Users window keeps a long name's
// status in view, and Escape and Ctrl+W, pressed through the X server with xdotool, close them.
//
// With VANTLE_WINDOW_SHOTS naming a folder, the screen with each window open is saved there as
// x-assist-setup.png and x-users-window.png.

#include "Vantle/HumanAccess/HumanAccessPolicyStore.h"
#include "Vantle/HumanAccess/HumanAccessSession.h"
#include "Vantle/Presence/PresenceModel.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "VantleUI/Shell/QtMainExecutor.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/Windows/AssistSetupPresenter.h"
#include "VantleUI/Windows/UsersWindow.h"
#include "support/TemporaryFolder.h"
#include "support/ManagedXDesktop.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

namespace vantle {
namespace {

using namespace std::chrono_literals;

class AllowOwnerOnX final : public DeviceAuthenticationEvaluating {
public:
    void evaluateDeviceOwner(const std::string&) override {}
};

class WindowsOnX : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!desktop.start("1366x768x24", "WindowsOnXvfbTests", [] { ::setenv("QT_SCALE_FACTOR", "1.25", 1); })) return;
        QFont font = QApplication::font();
        font.setPointSizeF(14);
        QApplication::setFont(font);
    }
    static void TearDownTestSuite() { desktop.stop(); }
    void SetUp() override {
        if (!desktop.running()) GTEST_SKIP() << "needs Xvfb, xdotool, xprop and openbox (scripts/install-deps)";
    }

    // Waits for the window manager's frame around the window just shown and gives it the keyboard;
    // its X window id. The window manager answers in milliseconds on an idle machine and in
    // seconds on two busy cores: the waits end as soon as it has.
    static std::string framed(QWidget& window, const std::string& title) {
        EXPECT_TRUE(testing::pumpUntil([&] { return testing::isFramed(window); }, 30s)) << "the window manager framed " << title;
        testing::pumpFor(300ms);
        std::string id = desktop.display.visibleWindows("^" + title + "$");
        id = id.substr(0, id.find('\n'));
        EXPECT_FALSE(id.empty()) << title;
        desktop.display.xdotool({"windowactivate", "--sync", id});
        EXPECT_TRUE(testing::pumpUntil([&] { return window.isActiveWindow(); }, 30s)) << title;
        testing::pumpFor(200ms);
        return id;
    }

    // The frame the window manager drew, title bar included, lies on the screen's free area.
    static void expectOnScreen(QWidget& window) {
        const QRect available = window.screen()->availableGeometry();
        const QRect frame = testing::drawnFrame(window);
        EXPECT_TRUE(available.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
                                               << " on " << available.x() << "," << available.y() << " " << available.width() << "x"
                                               << available.height();
    }

    // Escape, then (shown again) Ctrl+W, each pressed on the X server, closes the window.
    static void expectKeysClose(QWidget& window, const std::function<void()>& show, const std::string& title) {
        for (const char* keys : {"Escape", "ctrl+w"}) {
            if (!window.isVisible()) {
                show();
                framed(window, title);
            }
            desktop.display.xdotool({"key", "--clearmodifiers", keys});
            EXPECT_TRUE(testing::pumpUntil([&] { return !window.isVisible(); })) << keys << " left " << title << " open";
        }
    }

    static inline testing::ManagedXDesktop desktop{"vt-windows-on-x"};
};

TEST_F(WindowsOnX, SetUpAccessKeepsItsTitleBarOnTheScreenAndClosesWithEscapeAndCtrlW) {
    HumanAccessSession::Dependencies h;
    h.policyStore = std::make_shared<VolatileHumanAccessPolicyStore>();
    h.authenticator = std::make_shared<AllowOwnerOnX>();
    h.executor = std::make_shared<QtMainExecutor>();
    h.scheduleExpiration = false;
    ShellEvents events;
    AssistSetupPresenter presenter(HumanAccessSession::make(std::move(h)), events);
    const auto show = [&] { presenter.present(false); };
    show();
    ASSERT_TRUE(presenter.window());
    QWidget& window = *presenter.window();
    framed(window, "Set Up Access");
    expectOnScreen(window);
    auto* sentence = window.findChild<QLabel*>("assist-setup-nothing-to-grant");
    ASSERT_TRUE(sentence);
    EXPECT_TRUE(sentence->isVisible());
    desktop.display.saveScreen("x-assist-setup", "VANTLE_WINDOW_SHOTS");
    expectKeysClose(window, show, "Set Up Access");
}

TEST_F(WindowsOnX, UsersWindowShortensALongNameKeepsTheStatusInViewAndClosesWithEscapeAndCtrlW) {
    testing::TemporaryFolder folder{"vt-users-on-x"};
    auto defaults = std::make_shared<UserDefaults>(folder.path() / "defaults.json");
    auto local = std::make_shared<const DeviceIdentity>();
    auto bob = std::make_shared<const DeviceIdentity>();
    const BridgeDate now = std::chrono::system_clock::now();
    auto party = [](std::string id, std::string name, const DeviceIdentity& device) {
        return Party{std::move(id),
                     std::move(name),
                     PartyRole::owner,
                     {DeviceKeyReference{device.publicKey().keyID(), std::nullopt, device.publicKey()}}};
    };
    SecretGroup group;
    group.id = "grp-1";
    group.project = "payments";
    group.displayName = "Payments";
    group.parties = {party("p-alice", "Alice", *local),
                     party("p-bob", "Bartholomew Oluwaseun Featherstonehaugh-Vandermeulen of the Finance Platform Team (on call)", *bob)};
    PresenceModel::Ports ports;
    ports.loadIdentity = [local] { return LoadedDeviceIdentity{local, DeviceIdentityProtection::deviceOnlyFile, false}; };
    ports.healthTokens = [](BridgeDate) { return std::vector<std::string>{}; };
    ports.exchange = [bob, now](const DeviceIdentity&, bool, bool, bool, std::set<std::string>&, const std::vector<std::string>&,
                                BridgeDate) {
        return std::vector<PresenceDeviceObservation>{{"grp-1", "p-bob", bob->publicKey().keyID(), PresenceStatus::online, {}, now - 12s}};
    };
    ports.mergeLedger = [](const std::vector<PresenceDeviceObservation>& heard, BridgeDate) { return heard; };
    ports.groups = [group] { return std::vector<SecretGroup>{group}; };
    ports.now = [now] { return now; };
    ports.background = [](std::function<void()> job) { job(); };
    ports.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
    ports.defaults = defaults;
    ports.resolveRole = [] { return AppRole::admin; };
    auto presence = std::make_shared<PresenceModel>(std::move(ports), false);
    presence->tick();
    UsersWindow window(
        presence, defaults, [] { return AppRole::admin; }, [now] { return now; });
    const auto show = [&] { window.show(); };
    show();
    framed(window, "VT - Users");
    expectOnScreen(window);
    auto* status = window.findChild<QLabel*>("person-status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text(), "12s");
    EXPECT_TRUE(status->isVisible());
    EXPECT_GE(status->width(), status->sizeHint().width());
    EXPECT_LE(status->mapTo(&window, QPoint(status->width(), 0)).x(), window.width()) << "the status lies past the right edge";
    desktop.display.saveScreen("x-users-window", "VANTLE_WINDOW_SHOTS");
    expectKeysClose(window, show, "VT - Users");
}

}  // namespace
}  // namespace vantle
