// Launch suppression: which titles are kept or closed for each launch, unrequested windows closed
// as they show, and a window presented at the person's request opened once and kept.

#include "VantleUI/Shell/VantleAppDelegate.h"
#include "VantleUI/OffscreenApplication.h"
#include "VantleUI/Windows/NavigationPresentation.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace vantle {
namespace {

// Exercises the launch rule first as a pure function of title, arguments and language, then on
// real offscreen widgets while a delegate is alive. A launch suppresses from didFinishLaunching
// until endLaunchSuppression; between the two, each test shows windows and calls settle, which
// runs the event loop three times so that work queued by one turn is done before visibility is
// read. The last tests drive NavigationPresentation, whose builder callback counts how often a
// window is made.
void settle() {
    for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();
}

std::unique_ptr<QWidget> window(const char* title) {
    auto made = std::make_unique<QWidget>();
    made->setWindowTitle(title);
    return made;
}

TEST(LaunchSuppression, KeepOrCloseRuleForEachLaunch) {
    struct Case {
        const char* title;
        std::vector<std::string> arguments;
        Lang lang;
        bool suppressed;
    };
    // The first argument is the program name, so {"Vantle"} is a launch with no flag. A flag
    // spares one title: with both flags present the setup window wins, so "Vantle" is closed and
    // "Set Up Access" stays. Titles are matched in the launch language, which is why the Spanish
    // title is closed under es and left alone under en.
    const std::vector<Case> cases = {
        {"Access", {"Vantle"}, Lang::en, true},
        {"VT - Users", {"Vantle"}, Lang::en, true},
        {"Vantle", {"Vantle"}, Lang::en, true},
        {"Vantle", {"Vantle", "--show-secrets"}, Lang::en, false},
        {"Recovery", {"Vantle", "--show-secrets"}, Lang::en, true},
        {"Set Up Access", {"Vantle", "--show-setup"}, Lang::en, false},
        {"Vantle", {"Vantle", "--show-secrets", "--show-setup"}, Lang::en, true},
        {"Set Up Access", {"Vantle", "--show-secrets", "--show-setup"}, Lang::en, false},
        {"Vantle Settings", {"Vantle"}, Lang::en, false},
        {"Agent Request", {"Vantle"}, Lang::en, false},
        {"Connect This Computer", {"Vantle"}, Lang::en, true},
        {"Conectar esta máquina", {"Vantle"}, Lang::es, true},
        {"Conectar esta máquina", {"Vantle"}, Lang::en, false},
    };
    // Each case holds at least the program name, so size() - 1 cannot wrap below zero; it is the
    // number of flags.
    for (const Case& c : cases)
        EXPECT_EQ(VantleAppDelegate::shouldSuppressNavigationWindow(c.title, c.arguments, c.lang), c.suppressed)
            << c.title << " with " << c.arguments.size() - 1 << " arguments";
    // Changes when a navigation window is added or removed; the table above should then gain a
    // case as well.
    EXPECT_EQ(VantleAppDelegate::navigationWindowTitles(Lang::en).size(), 9u);
}

TEST(LaunchSuppression, UnrequestedWindowsCloseAsTheyShowWhileRegisteredAndOtherWindowsStay) {
    testing::offscreenApplication();
    VantleAppDelegate delegate({"Vantle"}, Lang::en);
    // Shown before didFinishLaunching, so closing it takes a look at windows already open and not
    // just at later show events.
    auto restoredEarly = window("Recovery");
    restoredEarly->show();
    delegate.didFinishLaunching({});
    settle();
    EXPECT_FALSE(restoredEarly->isVisible()) << "a navigation window open at launch is closed";

    auto late = window("Access");
    auto prompt = window("Agent Request");
    auto registered = window("Vantle");
    // Registered before it is shown: its title is one this launch closes, so the registration
    // alone keeps it open.
    delegate.registerPresentedOnPurpose(registered.get());
    // A prompt's error alert is titled "Vantle" too, but it belongs to the prompt.
    QWidget alert(prompt.get(), Qt::Dialog);
    // The dialog is a stack object with a parent, so it has to be declared after prompt. Locals
    // are destroyed in reverse order, and the dialog must leave its parent's child list before
    // prompt deletes its children.
    alert.setWindowTitle("Vantle");
    late->show();
    prompt->show();
    registered->show();
    alert.show();
    settle();
    EXPECT_FALSE(late->isVisible()) << "a navigation window that shows during suppression is closed";
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_TRUE(alert.isVisible()) << "a dialog owned by another window is not a navigation window";
    EXPECT_TRUE(registered->isVisible());
    EXPECT_TRUE(delegate.launchSuppressActive());

    // Called twice to show that ending an ended suppression is harmless. The call is static, yet
    // the live delegate reports the change.
    VantleAppDelegate::endLaunchSuppression();
    VantleAppDelegate::endLaunchSuppression();
    EXPECT_FALSE(delegate.launchSuppressActive());
    late->show();
    settle();
    EXPECT_TRUE(late->isVisible()) << "nothing is closed once suppression has ended";
}

TEST(LaunchSuppression, ShowSetupLaunchKeepsTheSetupWindow) {
    testing::offscreenApplication();
    VantleAppDelegate delegate({"Vantle", "--show-setup"}, Lang::en);
    auto setup = window("Set Up Access");
    auto other = window("Security");
    // The setup window is shown from inside the callback, so its being visible proves both that
    // the callback ran and that the window was kept.
    delegate.didFinishLaunching([&] { setup->show(); });
    other->show();
    settle();
    EXPECT_TRUE(setup->isVisible());
    EXPECT_FALSE(other->isVisible());
}

TEST(LaunchSuppression, APresentedWindowEndsSuppressionOpensOnceAndClosesDuplicates) {
    testing::offscreenApplication();
    VantleAppDelegate delegate({"Vantle"}, Lang::en);
    delegate.didFinishLaunching({});
    settle();

    int built = 0;
    std::unique_ptr<QWidget> scene;
    // The builder hands out a plain pointer while scene keeps ownership. scene is declared before
    // navigation and so outlives it.
    NavigationPresentation navigation([&](std::string_view id) -> QWidget* {
        if (id != "access") return nullptr;
        ++built;
        scene = window("Access");
        return scene.get();
    });
    // A stray window bearing the same title, opened earlier by something else.
    auto stray = window("Access");
    // Ended before stray is shown; otherwise stray would be closed for its title as it appears,
    // and the duplicate check below would prove nothing.
    VantleAppDelegate::endLaunchSuppression();
    stray->show();
    settle();

    navigation.present(NavigationWindow::access());
    settle();
    navigation.present(NavigationWindow::access());
    settle();
    EXPECT_FALSE(delegate.launchSuppressActive());
    EXPECT_EQ(built, 1) << "the second request fronts the same window";
    ASSERT_NE(scene, nullptr);
    EXPECT_TRUE(scene->isVisible());
    EXPECT_FALSE(stray->isVisible()) << "only one window with the title stays open";
    EXPECT_EQ(navigation.window("access"), scene.get());

    // close() hides a widget that lacks WA_DeleteOnClose, so scene still points to a live window
    // that can be presented again.
    scene->close();
    navigation.present(NavigationWindow::access());
    settle();
    EXPECT_EQ(built, 1) << "a closed scene window is kept and shown again";
    EXPECT_TRUE(scene->isVisible());
}

TEST(LaunchSuppression, WindowsRequestedBeforeTheTrayAppearsAreNotOpened) {
    testing::offscreenApplication();
    int built = 0;
    NavigationPresentation navigation([&](std::string_view) -> QWidget* {
        ++built;
        return nullptr;
    });
    // No opener has been captured yet, so this request is dropped, not queued: after the capture
    // and one more request the count is 1, not 2.
    navigation.presentWithoutView(NavigationWindow::recoveryCustody());
    EXPECT_EQ(built, 0);
    navigation.captureSceneOpener();
    navigation.presentWithoutView(NavigationWindow::recoveryCustody());
    EXPECT_EQ(built, 1);
}

}  // namespace
}  // namespace vantle
