// Windows on the screen they open on: the arithmetic that keeps a frame inside the available
// area, and the Security and main windows opened with a 14 pt desktop font on a small screen
// (the offscreen screen is 800 x 600, about what a laptop offers at 2x): each fits the area, and
// the one whose content can grow can be resized.

#include "Vantle/HumanAccess/HumanAccessPolicyStore.h"
#include "Vantle/HumanAccess/HumanAccessSession.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "VantleUI/Shell/QtMainExecutor.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/OffscreenApplication.h"
#include "VantleUI/Shell/ScreenFit.h"
#include "VantleUI/Windows/SceneWindows.h"
#include "VantleUI/Windows/SecretsWindowPresenter.h"
#include "support/VaultWiring.h"
#include "support/TemporaryFolder.h"

#include <QApplication>
#include <QScreen>
#include <QScrollArea>

#include <gtest/gtest.h>

namespace vantle {
namespace {

// Starts with ScreenFit's arithmetic on plain rectangles, which needs no application, then opens
// real windows under a fixture. The fixture enlarges the application font before a window is
// built, so layouts are measured with it, and stores the screen's available area that expectInside
// compares with. Both window tests check the frame as opened and then the size limits, since a
// minimum larger than the screen would push the window out again.
TEST(ScreenFit, SizesAndCornersKeepTheFrameInsideTheAvailableArea) {
    // The order is left, top, right, bottom, so the frame takes 8 from the width and 40 from the
    // height.
    const QMargins frame(4, 36, 4, 4);
    struct SizeCase {
        const char* situation;
        QSize wanted;
        QRect area;
        QSize expected;
    } sizes[] = {
        {"fits as asked", {520, 540}, {0, 0, 1280, 800}, {520, 540}},
        {"taller than a 2x laptop", {520, 540}, {0, 32, 640, 368}, {520, 328}},
        {"wider and taller", {980, 680}, {0, 0, 800, 600}, {792, 560}},
        {"no area left", {400, 300}, {0, 0, 4, 20}, {1, 1}},
    };
    // The content gets what the frame leaves. In the laptop case 368 - 40 = 328 caps the height
    // while 520 still fits in 640 - 8. With no area left, 4 - 8 and 20 - 40 are negative, and each
    // side stops at 1.
    for (const SizeCase& c : sizes) {
        SCOPED_TRACE(c.situation);
        EXPECT_EQ(ScreenFit::fittedSize(c.wanted, c.area, frame), c.expected);
    }
    struct CornerCase {
        const char* situation;
        QRect frame;
        QRect area;
        QPoint expected;
    } corners[] = {
        {"inside stays", {100, 100, 400, 300}, {0, 0, 1280, 800}, {100, 100}},
        {"below a top panel", {100, 0, 400, 300}, {0, 28, 1280, 772}, {100, 28}},
        {"past the bottom right", {1000, 600, 400, 300}, {0, 0, 1280, 800}, {880, 500}},
        {"on a second screen", {1900, 100, 400, 300}, {1920, 0, 1024, 768}, {1920, 100}},
        {"larger than the area", {50, 50, 900, 700}, {0, 0, 800, 600}, {0, 0}},
    };
    // A frame moves just as far as it must: past the bottom right, x becomes 1280 - 400 = 880 and
    // y becomes 800 - 300 = 500. When the frame is larger than the area, 800 - 900 would give
    // -100, so the top left corner takes precedence and stays reachable.
    for (const CornerCase& c : corners) {
        SCOPED_TRACE(c.situation);
        EXPECT_EQ(ScreenFit::keptInside(c.frame, c.area), c.expected);
    }
}

class LargeFontWindows : public ::testing::Test {
protected:
    void SetUp() override {
        testing::offscreenApplication();
        // The application font is shared by the whole process, so TearDown has to put this one
        // back for the tests that follow.
        previousFont = QApplication::font();
        QFont large = previousFont;
        large.setPointSizeF(14);
        QApplication::setFont(large);
        area = QGuiApplication::primaryScreen()->availableGeometry();
    }
    void TearDown() override { QApplication::setFont(previousFont); }

    void expectInside(QWidget& window) {
        // frameGeometry includes the window frame, unlike geometry, so a title bar above the top
        // edge would fail here.
        const QRect outer = window.frameGeometry();
        EXPECT_TRUE(area.contains(outer)) << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height() << " in "
                                          << area.width() << "x" << area.height();
    }

    QFont previousFont;
    QRect area;
    // A fixture member, so it outlives the windows made in a test body that are given it.
    ShellEvents events;
};

class NoOwnerPrompt final : public DeviceAuthenticationEvaluating {
public:
    // Returns at once and asks nobody, so no prompt appears beside the window under test.
    void evaluateDeviceOwner(const std::string&) override {}
};

TEST_F(LargeFontWindows, TheSecurityWindowFitsTheScreenAndCanBeResized) {
    HumanAccessSession::Dependencies d;
    d.authenticator = std::make_shared<NoOwnerPrompt>();
    d.policyStore = std::make_shared<VolatileHumanAccessPolicyStore>();
    d.executor = std::make_shared<QtMainExecutor>();
    d.scheduleExpiration = false;
    auto session = HumanAccessSession::make(std::move(d));
    // SceneWindows::make returns a plain pointer that the caller owns. Declared after session, the
    // window is destroyed first.
    std::unique_ptr<QWidget> window(SceneWindows::make("security", Lang(Lang::en), session, events));
    ASSERT_NE(window, nullptr);
    window->show();
    QApplication::processEvents();
    expectInside(*window);
    // A fixed-size widget has equal minimum and maximum, so a strict difference in each direction
    // shows that it can be resized.
    EXPECT_LT(window->minimumHeight(), window->maximumHeight()) << "its height can be changed";
    EXPECT_LT(window->minimumWidth(), window->maximumWidth()) << "its width can be changed";
    auto* scroll = window->findChild<QScrollArea*>("security-scroll");
    ASSERT_NE(scroll, nullptr) << "what does not fit scrolls";
    // Shrinks to the smallest size the window accepts, which must fit the screen's height too.
    window->resize(window->minimumSize());
    QApplication::processEvents();
    EXPECT_LE(window->height(), area.height());
}

TEST_F(LargeFontWindows, TheMainWindowOpensInsideTheScreen) {
    vantle::testing::TemporaryFolder folder{"vantle-screen-fit"};
    vantle::testing::VaultWiring d;
    // Settings go to a file in the temporary folder, so the run neither reads nor changes those of
    // the person running it.
    d.model.defaults = std::make_shared<UserDefaults>(folder.path() / "defaults.json");
    d.model.appRole = AppRole::admin;
    d.model.defaultOperatorID = "ops@example.com";
    // Drops each delayed task, so no timed work of the model runs during the test.
    d.model.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
    auto model = vantle::testing::wireVaultModel(std::move(d));
    SecretsWindowPresenter presenter(events);
    presenter.present(model, false);
    QApplication::processEvents();
    ASSERT_NE(presenter.window(), nullptr);
    expectInside(*presenter.window());
    EXPECT_LE(presenter.window()->minimumWidth(), area.width());
    EXPECT_LE(presenter.window()->minimumHeight(), area.height());
    // Deleted here, while the presenter, the model and the folder are all still alive.
    delete presenter.window();
}

}  // namespace
}  // namespace vantle
