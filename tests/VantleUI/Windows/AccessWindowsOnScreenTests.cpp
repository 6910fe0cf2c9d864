// The Access window over a real model, grant store, admitted-keys file and session log in a
// temporary assist folder: two grants of one person show as one row with the later expiry, and
// "Revoke access" removes both grants and their keys and announces twice. In the prompt Return
// presses the button in focus, and Escape declines. With VANTLE_WINDOW_SHOTS set to a folder, each
// window is saved there as a PNG for a person to look at.

#include "VantleUI/OffscreenApplication.h"
#include "Vantle/Assist/AssistProvisioner.h"
#include "Vantle/Assist/AssistSessionLogStore.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantleUI/Prompts/AccessRequestPrompt.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/Windows/AccessWindow.h"
#include "Vantle/HumanAccess/HumanAccessPolicyStore.h"
#include "Vantle/HumanAccess/HumanAccessSession.h"
#include "VantleUI/Shell/QtMainExecutor.h"
#include "VantleUI/Shell/ScreenFit.h"
#include "VantleUI/Windows/AssistSetupPresenter.h"
#include "support/VaultWiring.h"
#include "support/AssistFixtures.h"
#include "support/TemporaryFolder.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// Drives the real Access, prompt and setup windows offscreen and finds their widgets by object
// name, so renaming one breaks these tests. The Access test seeds files in a temporary folder,
// lets a model read them, clicks in the view and then reads the files again. The prompt test
// counts the calls its two callbacks get, and the setup tests present through AssistSetupPresenter
// and measure what is laid out. shoot does nothing unless its environment variable is set.
void shoot(QWidget& window, const char* name) {
    const char* folder = std::getenv("VANTLE_WINDOW_SHOTS");
    if (folder == nullptr) return;
    window.grab().save(QString::fromUtf8(folder) + "/" + name + ".png");
}

class AllowOwner final : public DeviceAuthenticationEvaluating {
public:
    // Returns at once without asking anyone, so presenting the setup window below cannot wait on a
    // person.
    void evaluateDeviceOwner(const std::string&) override {}
};

// The fill value tells the test keys apart: the two grants below use 4 and 5.
std::string keyOf(std::uint8_t fill) { return testing::sshKeyLine(fill); }

// The name is fixed, so two grants differ by id and expiry alone and belong to one person, which
// is what makes the window merge them.
StoredAssistGrant grantOf(const std::string& id, BridgeDate expiresAt) { return testing::connectorGrant(id, "Ana", expiresAt); }

TEST(AccessWindowOnScreen, OneRowPerPersonAndRevokeRemovesEveryGrantOfIt) {
    testing::offscreenApplication();
    vantle::testing::TemporaryFolder folder{"vantle-access-window"};
    const auto assist = folder.path() / "assist";
    // Taken once, so that every offset in the seeded grants and log, and the expected expiry text,
    // count from the same instant.
    const BridgeDate now = std::chrono::system_clock::now();
    // Each call uses a short-lived store object; what lasts is the files in the assist folder. The
    // model is pointed at the same folder further down.
    AssistGrantStore(assist).upsert(grantOf("g-early", now + 2h));
    AssistGrantStore(assist).upsert(grantOf("g-late", now + 48h));
    AssistProvisioner(assist).installAuthorizedKey(keyOf(4), "g-early");
    AssistProvisioner(assist).installAuthorizedKey(keyOf(5), "g-late");
    auto log = std::make_shared<AssistSessionLogStore>(assist);
    // Opened 3661 seconds before it is closed, which the window has to show as "1h 1m".
    log->recordOpened("s-1", "Ana", now - 3661s);
    log->recordActivity("s-1", AssistSessionKind::interactive, now - 3000s);
    log->recordActivity("s-1", AssistSessionKind::command, now - 2000s);
    log->recordClosed("s-1", now);

    int daemonChecks = 0;
    vantle::testing::VaultWiring d;
    d.model.defaults = std::make_shared<UserDefaults>(folder.path() / "defaults.json");
    d.model.appRole = AppRole::admin;
    d.model.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
    d.assist.assistSessionLogStore = log;
    // Has to be the folder seeded above, or revoking would look for grants and keys where there
    // are none.
    d.assist.accessApproval.assistDirectory = assist;
    // Stands in for the real daemon check: it reports success and counts its calls, so the test
    // touches no system service.
    d.assist.accessApproval.ensureDaemon = [&] {
        ++daemonChecks;
        return true;
    };
    auto model = vantle::testing::wireVaultModel(std::move(d));
    ShellEvents events;
    const auto relays = relayVaultChanges(*model, events);
    // Grants are loaded before the view is built, so the first layout already has the row to show.
    model->assistDesk()->reloadGrants(now);

    AccessView view(model, events);
    view.resize(560, 420);
    view.show();
    QApplication::processEvents();
    auto names = view.findChildren<QLabel*>("access-grant-name");
    // Two grants are stored but one row is expected. ASSERT stops the test here, since the next
    // line indexes the list.
    ASSERT_EQ(names.size(), 1);
    EXPECT_EQ(names[0]->text(), "Ana");
    auto expiries = view.findChildren<QLabel*>("access-grant-expiry");
    ASSERT_EQ(expiries.size(), 1);
    // The expected text comes from the same formatter the window uses, so the check concerns which
    // expiry is chosen, not how a date is written.
    EXPECT_EQ(expiries[0]->text().toStdString(), AccessWindowPresentation::expiryText(now + 48h)) << "the later expiry";
    auto states = view.findChildren<QLabel*>("access-session-state");
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states[0]->text(), "1h 1m");
    EXPECT_EQ(view.findChildren<QLabel*>("access-session-activity").at(0)->text().toStdString(), "Command \u00b7 Interactive")
        << "the log keeps kinds in name order";
    shoot(view, "access-window");

    auto* revoke = view.findChild<QPushButton*>("access-revoke");
    ASSERT_TRUE(revoke);
    // One click has to revoke both grants behind the merged row, not just the one whose expiry is
    // on show.
    QTest::mouseClick(revoke, Qt::LeftButton);
    QApplication::processEvents();
    // processEvents does not reliably deliver deferred deletions outside a running event loop.
    // Sending them here removes widgets released with deleteLater, which findChildren could
    // otherwise still return below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A new store object reads the folder afresh, so this checks the file and not something the
    // model holds in memory.
    EXPECT_TRUE(AssistGrantStore(assist).load().empty());
    EXPECT_FALSE(AssistProvisioner(assist).hasAuthorizedKey("g-early"));
    EXPECT_FALSE(AssistProvisioner(assist).hasAuthorizedKey("g-late"));
    // One check for each revoked grant, hence 2 for the single click.
    EXPECT_EQ(daemonChecks, 2);
    const auto& activity = model->activity();
    // Guards the two indexed reads below; other entries may follow them.
    ASSERT_GE(activity.size(), 2u);
    EXPECT_EQ(activity[0].message, "Assisted access cut; the SSH key was removed");
    EXPECT_EQ(activity[1].message, "Assisted access cut; the SSH key was removed");
    EXPECT_TRUE(view.findChildren<QLabel*>("access-grant-name").isEmpty());
    // The row gives way to exactly one empty-state label.
    EXPECT_EQ(view.findChildren<QLabel*>("access-none").size(), 1);
}

TEST(AccessRequestPromptOnScreen, ReturnPressesTheFocusedButtonEscapeDeclines) {
    testing::offscreenApplication();
    vantle::testing::TemporaryFolder folder{"vantle-access-prompt"};
    vantle::testing::VaultWiring d;
    d.model.defaults = std::make_shared<UserDefaults>(folder.path() / "defaults.json");
    d.model.appRole = AppRole::admin;
    // Delayed work is dropped, so nothing timed can alter the prompt between key presses.
    d.model.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
    auto model = vantle::testing::wireVaultModel(std::move(d));
    AccessRequest request;
    request.id = "access-v2-1";
    request.requesterDisplayName = "Ana";
    request.reason = "The build agent on this machine is stuck; I need a shell to look at its logs.";
    request.requestedDays = 7;
    request.createdAt = std::chrono::system_clock::now();
    // The request is put on the desk before the window is built, because the window is given the
    // desk and not the request.
    model->accessApprovalDesk()->show(request);
    ShellEvents events;
    int approvals = 0;
    int declines = 0;
    // The decline callback comes before the approve callback. Both have the same shape, so
    // swapping them would still compile. They just count here, which leaves the window usable for
    // the next key press.
    AccessRequestPromptWindow window(
        model->accessApprovalDesk(), events, [&] { ++declines; }, [&] { ++approvals; });
    window.showPrompt();
    QApplication::processEvents();
    EXPECT_EQ(window.windowTitle(), "Access Requested");
    EXPECT_EQ(window.findChild<QLabel*>("access-request-duration")->text(), "Requested for 7 days.");
    shoot(window, "access-prompt");
    // Return presses the button in focus: Decline declines, Approve approves.
    auto* decline = window.findChild<QPushButton*>("access-request-decline");
    auto* approve = window.findChild<QPushButton*>("access-request-approve");
    // Focus is moved explicitly before each Return, so the result does not depend on which button
    // the window focuses first.
    decline->setFocus();
    QTest::keyClick(decline, Qt::Key_Return);
    EXPECT_EQ(declines, 1);
    EXPECT_EQ(approvals, 0);
    approve->setFocus();
    QTest::keyClick(approve, Qt::Key_Return);
    EXPECT_EQ(approvals, 1);
    // Approve still has the focus from the step above, so this also shows that Escape declines
    // whatever button is focused: declines goes from 1 to 2 and approvals stays at 1.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(declines, 2);
    EXPECT_EQ(approvals, 1);
}

// A helper's session needs no grants on Linux: one sentence says so where the rows of another
// desktop's privacy panes would be, and the window offers no button that can do nothing.
TEST(AssistSetupOnScreen, OnLinuxOneSentenceAndNoButtonThatCanDoNothing) {
    testing::offscreenApplication();
    ShellEvents events;
    AssistSetupPresenter presenter(nullptr, events);
    presenter.present(false);
    QApplication::processEvents();
    QWidget* window = presenter.window();
    ASSERT_TRUE(window);
    // These two buttons exist and are hidden, whereas the per-row buttons below must not be
    // created at all.
    EXPECT_FALSE(window->findChild<QPushButton*>("assist-setup-request-all")->isVisible());
    EXPECT_FALSE(window->findChild<QPushButton*>("assist-setup-recheck")->isVisible());
    EXPECT_TRUE(window->findChildren<QPushButton*>("assist-permission-allow").isEmpty());
    EXPECT_TRUE(window->findChildren<QPushButton*>("assist-permission-open").isEmpty());
    EXPECT_TRUE(window->findChildren<QLabel*>("assist-permission-status").isEmpty()) << "no \"?\" rows";
    auto* sentence = window->findChild<QLabel*>("assist-setup-nothing-to-grant");
    ASSERT_TRUE(sentence);
    EXPECT_TRUE(sentence->isVisible());
    EXPECT_EQ(sentence->text().toStdString(), AssistSetupPresentation::nothingToGrantText);
    EXPECT_EQ(window->findChild<QLabel*>("assist-setup-footer")->text().toStdString(), "All set");
    // Looks through hidden labels as well, so text meant for another desktop may not even be
    // present out of sight.
    for (QLabel* label : window->findChildren<QLabel*>()) {
        for (const char* pane : {"Screen Recording", "Full Disk Access", "click the +", "granted \u00b7"})
            EXPECT_FALSE(label->text().contains(QString::fromUtf8(pane))) << label->text().toStdString();
    }
    shoot(*window, "assist-setup");
    window->hide();
}

// The window keeps its width and is tall enough for every wrapped line at that width: no label
// cut off at its foot.
TEST(AssistSetupOnScreen, KeepsItsWidthAndShowsEveryWrappedTextWhole) {
    testing::offscreenApplication();
    ShellEvents events;
    AssistSetupPresenter presenter(nullptr, events);
    presenter.present(false);
    QApplication::processEvents();
    QWidget* window = presenter.window();
    ASSERT_TRUE(window);
    // The width is fixed at 500, so longer text can grow the window in height alone.
    EXPECT_EQ(window->width(), 500);
    std::size_t wrapped = 0;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        // Hidden labels may have no settled geometry, and heightForWidth matters just for text
        // that wraps.
        if (!label->isVisible() || !label->wordWrap()) continue;
        ++wrapped;
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
    }
    // Keeps the loop from passing without having checked anything, as it would if no wrapped label
    // were visible.
    EXPECT_GE(wrapped, 3u);
    auto* scroll = window->findChild<QScrollArea*>("assist-setup-scroll");
    ASSERT_TRUE(scroll);
    // A scroll bar's maximum is the distance left to scroll, so 0 means that the content fits.
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "room for everything: nothing to scroll";
    window->hide();
}

// With a font too large for the screen the window, title bar included, keeps inside the screen's
// available area and its content scrolls, every wrapped line still whole.
TEST(AssistSetupOnScreen, AtALargeFontItKeepsToTheScreenAndScrolls) {
    testing::offscreenApplication();
    // Kept to be restored at the end, as the font applies to the whole process.
    const QFont before = QApplication::font();
    QFont large = before;
    large.setPointSizeF(22);
    // Set before the presenter builds its window, so the sizes are worked out with the large font.
    QApplication::setFont(large);
    HumanAccessSession::Dependencies h;
    h.policyStore = std::make_shared<VolatileHumanAccessPolicyStore>();
    h.authenticator = std::make_shared<AllowOwner>();
    h.executor = std::make_shared<QtMainExecutor>();
    h.scheduleExpiration = false;
    ShellEvents events;
    AssistSetupPresenter presenter(HumanAccessSession::make(std::move(h)), events);
    presenter.present(false);
    QApplication::processEvents();
    QWidget* window = presenter.window();
    ASSERT_TRUE(window);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    EXPECT_TRUE(available.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
                                           << " on " << available.width() << "x" << available.height();
    // frameGeometry counts just the frame that the offscreen platform reports. Adding the assumed
    // margins by hand checks that a desktop's title bar would fit as well.
    const QMargins titleBar = ScreenFit::assumedFrame();
    EXPECT_LE(window->height() + titleBar.top() + titleBar.bottom(), available.height()) << "no room left for a title bar";
    auto* scroll = window->findChild<QScrollArea*>("assist-setup-scroll");
    ASSERT_TRUE(scroll);
    // The reverse of the check at the normal font: here there must be a distance to scroll.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the content is taller than the screen and scrolls";
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisible() || !label->wordWrap()) continue;
        // The lack of height has to be taken up by scrolling, not by squeezing the labels below
        // what their text needs.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
    }
    window->hide();
    QApplication::setFont(before);
}

TEST(AssistSetupOnScreen, EscapeAndCtrlWCloseIt) {
    testing::offscreenApplication();
    ShellEvents events;
    AssistSetupPresenter presenter(nullptr, events);
    // Both pairs need the same type for the list to be deduced, so the plain Escape spells out
    // Qt::NoModifier.
    for (auto [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::NoModifier}, std::pair{Qt::Key_W, Qt::ControlModifier}}) {
        // Presented anew for each key, because the first round closes the window. The second round
        // therefore also shows that a closed window can be presented again.
        presenter.present(false);
        QWidget* window = presenter.window();
        ASSERT_TRUE(window);
        // Shortcuts bound to a window need it to be active, and offscreen there is no window
        // manager to activate it.
        QApplication::setActiveWindow(window);
        QApplication::processEvents();
        // Keys go to the focused widget as they would from a keyboard; focusWidget is null when
        // nothing has the focus, and the window itself then takes them.
        QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, key, modifiers);
        QApplication::processEvents();
        EXPECT_FALSE(window->isVisible()) << (key == Qt::Key_Escape ? "Escape" : "Ctrl+W");
    }
}

}  // namespace
}  // namespace vantle
