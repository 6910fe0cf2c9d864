// The tray menu's lines for each role and state, the entries they become, and the update texts
// and icon descriptions the menu and the tray show.

#include "Vantle/Update/UpdateModel.h"
#include "VantleUI/Menu/VantleMenu.h"
#include "VantleUI/Tray/FallbackWindow.h"
#include "VantleUI/Tray/TrayIconRenderer.h"
#include "VantleUI/OffscreenApplication.h"

#include <QAction>
#include <QMenu>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantle {
namespace {

// Builds menu states, fallback windows and tray icons, and checks what comes out of them against
// literal expected values. The menu tests fill a MenuState, pass it to VantleMenu::items and look
// at the returned lines by name and order; one of them carries those lines on through
// VantleMenu::populate into a real QMenu and triggers its entries. The comparison, status, badge
// and menu position checks are plain function calls on tables of cases. Tests that create widgets,
// pixmaps or palettes first call offscreenApplication, whose QApplication is shared with later
// tests, so a changed palette has to be put back.
ActionItem pending(std::string id, std::string title) {
    return ActionItem{std::move(id), ActionKind{}, std::move(title), "", "", "", BridgeDate{}, std::nullopt};
}

// Reduces the lines to one string each, with "---" standing for a separator whatever its name, so
// that a whole menu can be compared with a literal list, order and separators included.
std::vector<std::string> namesOf(const std::vector<MenuItem>& lines) {
    std::vector<std::string> names;
    for (const MenuItem& line : lines) names.push_back(line.kind == MenuItem::Kind::separator ? "---" : line.name);
    return names;
}

// Returns a reference into the caller's vector, so the vector must be a local that outlives it; a
// temporary from VantleMenu::items would leave the reference dangling once the statement ends. The
// first match wins.
const MenuItem& line(const std::vector<MenuItem>& lines, std::string_view name) {
    for (const MenuItem& item : lines)
        if (item.name == name) return item;
    // A missing line throws with its name, which fails the running test there; there is no item
    // that could be returned instead.
    throw std::runtime_error("no line " + std::string(name));
}

// Builds a new state for each caller, so a test can change it step by step without affecting
// another. Only the version and the build kind are set; role, profile, connection and language
// keep the defaults of MenuState unless the test sets them.
MenuState baseState() {
    MenuState state;
    state.currentVersion = "0.9.106";
    state.isOperatorBuild = [] { return false; };
    return state;
}

// Compares complete menus, so a line that is extra, missing or out of place fails as well as a
// wrong one.
TEST(VantleMenu, LinesFollowRoleProfileConnectionAndPendingActions) {
    struct Case {
        const char* situation;
        AppRole role;
        UseProfile profile;
        bool connected;
        std::vector<ActionItem> actions;
        std::vector<std::string> expected;
    };
    // A profile with a single capability shows what that capability brings by itself: file
    // encryption gives only Recovery, while credentials give Secrets, Recovery and Security.
    const UseProfile filesOnly(std::set<UseCapability>{UseCapability::fileEncryption});
    const UseProfile credentialsOnly(std::set<UseCapability>{UseCapability::credentials});
    // The unconnected rows have the join line and the connected ones do not, and Users appears for
    // the admins. In the last row req-b is given before req-a and stays before it, so pending
    // actions keep the order they came in and are not sorted by id or title.
    const std::vector<Case> cases = {
        {"a fresh member machine",
         AppRole::member,
         UseProfile::assistOnly(),
         false,
         {},
         {"menu-version", "---", "menu-join-group", "menu-access", "---", "menu-settings", "menu-quit"}},
        {"a connected admin using everything",
         AppRole::admin,
         UseProfile::everything(),
         true,
         {},
         {"menu-version", "---", "menu-secrets", "menu-recovery", "menu-security", "menu-users", "menu-access", "---", "menu-settings",
          "menu-quit"}},
        {"a member with credentials, not connected",
         AppRole::member,
         credentialsOnly,
         false,
         {},
         {"menu-version", "---", "menu-secrets", "menu-recovery", "menu-security", "menu-join-group", "menu-access", "---", "menu-settings",
          "menu-quit"}},
        {"file encryption alone shows Recovery without Secrets or Security",
         AppRole::member,
         filesOnly,
         true,
         {},
         {"menu-version", "---", "menu-recovery", "menu-access", "---", "menu-settings", "menu-quit"}},
        {"pending actions sit between the version and the first separator",
         AppRole::admin,
         UseProfile::assistOnly(),
         true,
         {pending("req-b", "Approve B"), pending("req-a", "Approve A")},
         {"menu-version", "menu-action-req-b", "menu-action-req-a", "---", "menu-users", "menu-access", "---", "menu-settings",
          "menu-quit"}},
    };
    for (const Case& c : cases) {
        // A fresh state for each row keeps the actions or profile of one row out of the next.
        MenuState state = baseState();
        state.role = c.role;
        state.profile = c.profile;
        state.isConnected = c.connected;
        state.actionItems = c.actions;
        EXPECT_EQ(namesOf(VantleMenu::items(state)), c.expected) << c.situation;
    }
}

// Checks what the lines say and what choosing them does, where the test above checks only which
// lines there are.
TEST(VantleMenu, TextsActionsAndWindowsOfTheLines) {
    MenuState state = baseState();
    state.role = AppRole::admin;
    state.profile = UseProfile::everything();
    state.actionItems = {pending("req-1", "Secret for deploy")};
    // Kept in a local because the references returned by line point into it.
    const auto lines = VantleMenu::items(state);

    const MenuItem& version = line(lines, "menu-version");
    EXPECT_EQ(version.text, "Vantle  v0.9.106");
    EXPECT_EQ(version.kind, MenuItem::Kind::text);
    // The version is there to be read: it is a text line and cannot be chosen.
    EXPECT_FALSE(version.enabled);
    EXPECT_EQ(line(lines, "menu-action-req-1").text, "Secret for deploy");
    EXPECT_EQ(line(lines, "menu-action-req-1").action, MenuItem::Action::showAgentPrompt);
    EXPECT_EQ(line(lines, "menu-secrets").action, MenuItem::Action::secrets);
    EXPECT_EQ(line(lines, "menu-recovery").window, NavigationWindow::recoveryCustody());
    EXPECT_EQ(line(lines, "menu-security").window, NavigationWindow::security());
    EXPECT_EQ(line(lines, "menu-users").text, "Users");
    EXPECT_EQ(line(lines, "menu-users").window->title, "VT - Users");
    // The connection is left at its default here, which is why this admin has a join line while
    // the connected admin in the table above has none.
    EXPECT_EQ(line(lines, "menu-join-group").window, NavigationWindow::joinGroup(Lang::en));
    EXPECT_EQ(line(lines, "menu-join-group").text, "Connect This Computer");
    EXPECT_EQ(line(lines, "menu-access").window, NavigationWindow::access());
    EXPECT_EQ(line(lines, "menu-settings").action, MenuItem::Action::settings);
    EXPECT_EQ(line(lines, "menu-quit").text, "Quit Vantle");

    // The language is read when the lines are built, so they have to be built again after it
    // changes; the English ones in the earlier vector stay as they are.
    state.lang = Lang::es;
    const auto spanish = VantleMenu::items(state);
    EXPECT_EQ(line(spanish, "menu-join-group").text, "Conectar esta máquina");
    EXPECT_EQ(line(spanish, "menu-join-group").window->title, "Conectar esta máquina");
    EXPECT_EQ(line(spanish, "menu-access").text, "Access") << "only the join line has a Spanish form";
}

// One state is carried through all the steps, and each step changes only a field or two. What an
// earlier step set still holds in the later ones, so the order of the steps is part of the test.
TEST(VantleMenu, UpdateLinesForTenantAndOperatorBuilds) {
    int buildKindAsked = 0;
    MenuState state = baseState();
    // Counts the calls through a reference to the local counter, which is declared before the
    // state and so outlives the callback stored in it.
    state.isOperatorBuild = [&] {
        ++buildKindAsked;
        return false;
    };
    // The lines are thrown away; the call is made only to see whether it asks for the build kind.
    VantleMenu::items(state);
    EXPECT_EQ(buildKindAsked, 0) << "the build kind is asked only when an upgrade is available";

    state.upgradeVersion = "1.0.0";
    auto tenant = VantleMenu::items(state);
    EXPECT_EQ(line(tenant, "menu-update").text, "Update to v1.0.0");
    EXPECT_TRUE(line(tenant, "menu-update").enabled);
    EXPECT_EQ(line(tenant, "menu-update").action, MenuItem::Action::installUpdate);

    // The line keeps its name while installing and changes only its text and enabled state, so it
    // can be looked up by the same name but not chosen a second time.
    state.isInstalling = true;
    auto installing = VantleMenu::items(state);
    EXPECT_EQ(line(installing, "menu-update").text, "Updating…");
    EXPECT_FALSE(line(installing, "menu-update").enabled);

    // isInstalling is still true from the step above, yet the text is the operator one: the build
    // kind is decided before the installing state.
    state.isOperatorBuild = [] { return true; };
    auto operatorBuild = VantleMenu::items(state);
    EXPECT_EQ(line(operatorBuild, "menu-update-available").text, "Update available: v1.0.0");
    EXPECT_EQ(line(operatorBuild, "menu-update-available").tooltip, "Operator builds update with make install.");
    // Index 1 is the place right after the version line.
    EXPECT_EQ(namesOf(operatorBuild)[1], "menu-update-available");

    // The status line appears once no upgrade version is set, even though the state still says
    // installing and operator build. The line shows a short form, and the tooltip keeps the full
    // message with its percentage.
    state.upgradeVersion.reset();
    state.statusMessage = "Downloading update 40% of 12 MB";
    auto status = VantleMenu::items(state);
    EXPECT_EQ(line(status, "menu-update-status").text, "Downloading update…");
    EXPECT_EQ(line(status, "menu-update-status").tooltip, "Downloading update 40% of 12 MB");
}

TEST(VantleMenu, UpgradeComparisonAndCompactStatus) {
    struct Upgrade {
        const char* from;
        const char* to;
        bool upgrade;
    };
    // Parts compare as numbers, not as text: 0.10.0 is newer than 0.9.200 because 10 is more than
    // 9, and 1.10 is newer than 1.2.3. A missing part counts as zero, so going from 0.9 to 0.9.0
    // is no upgrade but 0.9 to 0.9.1 is.
    for (const Upgrade& c : std::vector<Upgrade>{{"0.9.106", "0.9.107", true},
                                                 {"0.9.106", "0.9.106", false},
                                                 {"0.9.106", "0.9.105", false},
                                                 {"0.9", "0.9.0", false},
                                                 {"0.9", "0.9.1", true},
                                                 {"0.10.0", "0.9.200", false},
                                                 {"1.2.3", "1.10", true}})
        EXPECT_EQ(UpdateModel::isUpgrade(c.from, c.to), c.upgrade) << c.from << " -> " << c.to;

    struct Compact {
        std::optional<std::string> message;
        std::optional<std::string> shortText;
    };
    // At 41 characters this is over the limit of 32, so it is cut to its first 31 and an ellipsis
    // takes the last place.
    const std::string long40 = "The release server did not answer in time";
    // Known beginnings are replaced by a fixed phrase or lose the reason after the colon; other
    // texts pass unchanged up to 32 characters. Thirty-two x stay whole, while 33 x and an é make
    // 34 characters and come out as 31 x and the ellipsis. No message gives no text rather than an
    // empty one.
    for (const Compact& c : std::vector<Compact>{
             {std::nullopt, std::nullopt},
             {"Installing 0.9.107", "Installing update…"},
             {"Update rejected: malformed local request.", "Update rejected"},
             {"Update failed: local receipt could not be stored.", "Update failed"},
             {"Up to date", "Up to date"},
             {std::string(32, 'x'), std::string(32, 'x')},
             {long40, long40.substr(0, 31) + "…"},
             {std::string(33, 'x') + "é", std::string(31, 'x') + "…"},
         })
        EXPECT_EQ(UpdateModel::compactTrayStatus(c.message), c.shortText) << c.message.value_or("(none)");
}

TEST(VantleMenu, TrayIconDescriptionsAndBadges) {
    struct Case {
        int actions;
        int updates;
        const char* description;
        TrayIconRenderer::Badge badge;
    };
    using B = TrayIconRenderer::Badge;
    // Counts below zero are treated as zero. When both kinds are waiting, as with 2 actions and 1
    // update, the update decides both the description and the badge.
    for (const Case& c : std::vector<Case>{{0, 0, "Vantle", B::none},
                                           {-3, -1, "Vantle", B::none},
                                           {3, 0, "Vantle — action needed", B::actionDot},
                                           {2, 1, "Vantle — update available", B::updateCount},
                                           {0, 12, "Vantle — update available", B::updateCount}}) {
        EXPECT_EQ(TrayIconRenderer::description(c.actions, c.updates), c.description) << c.actions << "/" << c.updates;
        EXPECT_EQ(TrayIconRenderer::badge(c.actions, c.updates), c.badge) << c.actions << "/" << c.updates;
    }
    EXPECT_EQ(TrayIconRenderer::badgeText(1), "1");
    // Twelve is shown as 9, which keeps the badge to a single digit.
    EXPECT_EQ(TrayIconRenderer::badgeText(12), "9");
}

TEST(VantleMenu, PopulatedEntriesCarryTheLineNamesAndRunTheirChoice) {
    // Qt needs a QApplication before the first widget, and QMenu is one.
    testing::offscreenApplication();
    MenuState state = baseState();
    state.profile = UseProfile::everything();
    const auto lines = VantleMenu::items(state);
    QMenu menu;
    std::vector<std::string> chosen;
    VantleMenu::populate(menu, lines, [&](const MenuItem& item) { chosen.push_back(item.name); });
    // Populating again replaces the entries rather than adding to them.
    VantleMenu::populate(menu, lines, [&](const MenuItem& item) { chosen.push_back(item.name); });

    // In a QMenu separators are actions too, so they are mapped to "---" as in namesOf; the other
    // entries carry the line's name as their object name. Had the second populate call added
    // entries, this list would be twice as long as the lines.
    std::vector<std::string> names;
    for (QAction* action : menu.actions()) names.push_back(action->isSeparator() ? "---" : action->objectName().toStdString());
    EXPECT_EQ(names, namesOf(lines));

    auto* version = menu.findChild<QAction*>("menu-version");
    ASSERT_NE(version, nullptr);
    EXPECT_FALSE(version->isEnabled());
    // Triggering a disabled action does nothing in Qt, so the version must not turn up among the
    // choices below.
    version->trigger();
    menu.findChild<QAction*>("menu-security")->trigger();
    menu.findChild<QAction*>("menu-quit")->trigger();
    // One entry for each of the two triggers also shows that the first populate call left no
    // second handler behind.
    EXPECT_EQ(chosen, (std::vector<std::string>{"menu-security", "menu-quit"}));
}

// The padlock as a panel shows it: the icon laid over a panel of `panel` colour, and the share of
// its pixels that differ clearly from the panel.
double visibleShare(const QIcon& icon, int side, const QColor& panel) {
    // A new QImage has undefined pixels, so it is filled before the icon, which may be partly
    // transparent, is drawn on it.
    QImage shown(side, side, QImage::Format_ARGB32);
    shown.fill(panel);
    QPainter painter(&shown);
    painter.drawPixmap(0, 0, icon.pixmap(side, side));
    // Painting is finished before the pixels are read.
    painter.end();
    // Counts pixels whose grey value is more than 96 steps of 255 away from the panel's: on white
    // (255) those darker than 159, on black (0) those lighter than 96.
    int visible = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            if (std::abs(qGray(shown.pixel(x, y)) - qGray(panel.rgb())) > 96) ++visible;
    // The cast comes before the division, which would otherwise be done in integers and give 0 for
    // any icon that does not fill the square.
    return static_cast<double>(visible) / (side * side);
}

TEST(TrayIcon, ThePadlockReadsOnADarkPanelAndOnALightOneWhateverTheAppsPalette) {
    testing::offscreenApplication();
    for (const QColor& appText : {QColor(Qt::black), QColor(Qt::white)}) {
        // The palette belongs to the whole application, so this stands in for a light or dark
        // theme; an icon drawn in the theme's text colour would vanish on a panel of the same
        // shade.
        QPalette palette = QApplication::palette();
        palette.setColor(QPalette::WindowText, appText);
        QApplication::setPalette(palette);
        for (int side : {16, 22, 32}) {
            for (const QColor& panel : {QColor(0x1c, 0x1c, 0x1e), QColor(Qt::black), QColor(0xf0, 0xf0, 0xf0), QColor(Qt::white)}) {
                SCOPED_TRACE(panel.name().toStdString() + " panel, " + std::to_string(side) + " px, app text " +
                             appText.name().toStdString());
                // The share is of the full square, so at 16 pixels a side at least 39 of the 256
                // must stand out. The plain icon and the one with pending actions are measured
                // apart.
                EXPECT_GT(visibleShare(TrayIconRenderer::image(0, 0), side, panel), 0.15);
                EXPECT_GT(visibleShare(TrayIconRenderer::image(2, 0), side, panel), 0.15);
            }
        }
    }
    // The application lives on after this test, so the last white text colour must not reach the
    // tests that follow. Failed expectations above do not return early, so this line is still
    // reached.
    QApplication::setPalette(QPalette());
}

// Where there is no tray, the fallback window is placed against the screen's top-right corner
// before its state is known. A state line that arrives later ("update available") is shown whole,
// clear of the Menu button, and the window grows leftwards from the edge it was placed by.
TEST(FallbackWindow, ALaterStateLineIsShownWholeAndTheWindowKeepsItsRightEdge) {
    testing::offscreenApplication();
    QMenu menu;
    FallbackWindow window(&menu);
    // The window takes the size of its first content before it is moved, so the right edge
    // recorded below belongs to that size.
    window.adjustSize();
    window.move(600, 16);
    window.show();
    const int right = window.frameGeometry().right();
    const auto* label = window.findChild<QLabel*>("fallback-description");
    const auto* button = window.findChild<QPushButton*>("fallback-menu-button");
    ASSERT_NE(label, nullptr);
    ASSERT_NE(button, nullptr);
    // Goes from the short description to the longer update line and back, so the right edge is
    // checked both when the window may grow and when the text gets shorter again.
    for (int updates : {0, 1, 0}) {
        const QString description = QString::fromStdString(TrayIconRenderer::description(0, updates));
        window.setState(TrayIconRenderer::image(0, updates), description);
        // Layout changes are handled through the event loop, so sizes read before this could still
        // be the old ones.
        QApplication::processEvents();
        SCOPED_TRACE(description.toStdString());
        EXPECT_EQ(window.frameGeometry().right(), right);
        if (updates == 0) continue;
        EXPECT_TRUE(label->isVisible());
        // The size hint is the width the whole text needs.
        EXPECT_GE(label->width(), label->sizeHint().width()) << "the line is cut";
        EXPECT_LE(label->geometry().right(), button->geometry().left()) << "the line runs under the Menu button";
    }
}

// The fallback window's menu opens below its button, right edges together; above it where the
// screen ends first; against the screen's bottom where neither side has room; never left of the
// screen, and never above its top (a panel may take the top of the available area).
TEST(FallbackWindow, ItsMenuOpensWhereItFitsTheScreen) {
    const QRect area(0, 32, 800, 448);  // below a 32-pixel panel
    struct Case {
        const char* what;
        QRect button;
        QSize menu;
        QPoint expected;
    };
    // The area ends at y 480. In the first row the button's right edge is 780, less the menu's 230
    // gives x 550, and y is 60 + 30 = 90. In the second, 470 + 310 passes 480, so the menu goes
    // above at 440 - 310 = 130. In the third, above would be -60, so it rests on the bottom at 480
    // - 310 = 170.
    const Case cases[] = {
        {"room below", QRect(700, 60, 80, 30), QSize(230, 310), QPoint(550, 90)},
        {"no room below: above", QRect(700, 440, 80, 30), QSize(230, 310), QPoint(550, 130)},
        {"room on neither side: against the bottom", QRect(700, 250, 80, 30), QSize(230, 310), QPoint(550, 170)},
        {"taller than the screen: from its top", QRect(700, 250, 80, 30), QSize(230, 600), QPoint(550, 32)},
        {"near the left edge", QRect(10, 60, 80, 30), QSize(230, 310), QPoint(0, 90)},
    };
    // In the taller row resting on the bottom would give 480 - 600 = -120, which is raised to the
    // area's top at 32. Near the left edge 90 - 230 = -140 becomes 0, so the right edges no longer
    // line up.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QPoint at = FallbackWindow::menuPosition(c.button, c.menu, area);
        EXPECT_EQ(at, c.expected);
        // A menu of 600 cannot lie inside an area 448 high, so only its position is checked.
        if (c.menu.height() <= area.height()) {
            EXPECT_TRUE(area.contains(QRect(at, c.menu)));
        }
    }
}

}  // namespace
}  // namespace vantle
