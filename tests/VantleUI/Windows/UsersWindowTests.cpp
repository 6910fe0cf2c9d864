// The "VT - Users" window: its texts decided offscreen against a fixed clock, and the window over a
// presence model whose exchange is a double: the blocks, the member's closing and "On top".

#include "Vantle/Presence/PresenceModel.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "VantleUI/OffscreenApplication.h"
#include "VantleUI/Windows/UsersWindow.h"
#include "VantleUI/Windows/UsersWindowPresentation.h"
#include "support/TemporaryFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using Presentation = UsersWindowPresentation;

// A fixed instant keeps every age in the expected texts exact. The fixture's clock starts from it
// as well.
const BridgeDate now = BridgeDate(std::chrono::seconds(1'780'000'000));

// Only the status, the time last seen and the local flag vary. The name "Bob" and the group
// "payments" are repeated in the expected tooltips and labels below, so they have to change
// together.
PresencePartyRow row(PresenceStatus status, std::optional<BridgeDate> lastSeenAt, bool isLocal = false) {
    return PresencePartyRow::make("grp-1", "payments", "payments", "p-bob", "Bob", status, {}, lastSeenAt, isLocal, 1);
}

TEST(UsersWindowPresentation, SubtitleStatusTooltipAndLabel) {
    EXPECT_EQ(Presentation::subtitleText(std::nullopt, now), "Connecting\xE2\x80\xA6");
    // These two lines pin the boundary: 4.9 s still reads "just now" and 5 s is the first age
    // shown as a number, so rounding 4.9 up to 5 would fail.
    EXPECT_EQ(Presentation::subtitleText(now - 4s - 900ms, now), "Live \xC2\xB7 just now");
    EXPECT_EQ(Presentation::subtitleText(now - 5s, now), "Live \xC2\xB7 updated 5s ago");

    // The status is optional because an unreadable row has no status text at all, which is
    // different from an empty one. The name only labels failures.
    struct Case {
        const char* name;
        PresencePartyRow row;
        std::optional<std::string> status;
        std::string tooltip;
        std::string label;
        Presentation::Indicator indicator;
    };
    const std::string head = "Bob \xC2\xB7 payments \xC2\xB7 ";
    // The short status and the tooltip follow different rules. At 4 s the status is the word
    // "online" and at 5 s it becomes the age, while the tooltip gives the age in both cases. A
    // time 30 s ahead of the clock counts as 0 s, not as a negative age. Voice off changes only
    // the short status: tooltip, label and indicator stay those of an online person.
    const std::vector<Case> cases = {
        {"online 4 s", row(PresenceStatus::online, now - 4s), "online", head + "online \xC2\xB7 last seen 4s ago", "Bob, online",
         Presentation::Indicator::filledGreen},
        {"online 5 s", row(PresenceStatus::online, now - 5s), "5s", head + "online \xC2\xB7 last seen 5s ago", "Bob, online",
         Presentation::Indicator::filledGreen},
        {"from the future", row(PresenceStatus::online, now + 30s), "online", head + "online \xC2\xB7 last seen 0s ago", "Bob, online",
         Presentation::Indicator::filledGreen},
        {"voice off", row(PresenceStatus::voiceDisabled, now - 8s), "voice off", head + "online \xC2\xB7 last seen 8s ago", "Bob, online",
         Presentation::Indicator::filledGreen},
        {"offline", row(PresenceStatus::offline, std::nullopt), "offline", head + "offline", "Bob, offline",
         Presentation::Indicator::emptyRing},
        {"unreadable", row(PresenceStatus::unreadable, std::nullopt), std::nullopt, head + "unreadable", "Bob, unreadable",
         Presentation::Indicator::questionMark},
    };
    for (const Case& c : cases) {
        const Presentation::Person person = Presentation::person(c.row, now);
        EXPECT_EQ(person.statusText, c.status) << c.name;
        EXPECT_EQ(person.tooltip, c.tooltip) << c.name;
        EXPECT_EQ(person.accessibleLabel, c.label) << c.name;
        EXPECT_EQ(person.indicator, c.indicator) << c.name;
        // The tint has no column of its own: it must go with the green indicator and with no
        // other.
        EXPECT_EQ(person.tinted, c.indicator == Presentation::Indicator::filledGreen) << c.name;
    }
}

// An error text wins whatever the publishing flag says, hence the same expectation for true and
// false. The flag picks between the other two texts only when there is no error.
TEST(UsersWindowPresentation, FooterPrecedence) {
    using Footer = Presentation::Footer;
    using Role = Presentation::FooterRole;
    EXPECT_EQ(Presentation::footerFor(std::string("The relay refused"), true), (Footer{"The relay refused", Role::error}));
    EXPECT_EQ(Presentation::footerFor(std::string("The relay refused"), false), (Footer{"The relay refused", Role::error}));
    EXPECT_EQ(Presentation::footerFor(std::nullopt, true), (Footer{"Auto-refreshes every 20s", Role::tertiary}));
    EXPECT_EQ(Presentation::footerFor(std::nullopt, false),
              (Footer{"You\xE2\x80\x99re not publishing presence (Settings).", Role::secondary}));
}

// A presence model whose identity, exchange and registry are the fixture's.
class UsersWindowTest : public ::testing::Test {
protected:
    // Qt needs an application object before any widget is built.
    void SetUp() override { testing::offscreenApplication(); }

    // Declared before the defaults, which keep their file inside it, so the folder exists first
    // and is destroyed after the fixture's own reference to them.
    testing::TemporaryFolder folder{"users-window"};
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(folder.path() / "defaults.json");
    std::shared_ptr<const DeviceIdentity> local = std::make_shared<DeviceIdentity>();
    DeviceIdentity bob;
    // The role, the clock and the name are read through the fixture each time a port or window
    // callback runs, so a test can change them after building the model and the next call sees the
    // new value.
    AppRole role = AppRole::admin;
    BridgeDate clock = now;
    std::string bobName = "Bob";

    // The single device is listed under the key ID of its own public key, the same ID the exchange
    // double reports for Bob.
    static Party party(std::string id, std::string name, const DeviceIdentity& device) {
        return Party{std::move(id),
                     std::move(name),
                     PartyRole::owner,
                     {DeviceKeyReference{device.publicKey().keyID(), std::nullopt, device.publicKey()}}};
    }

    // Built afresh on each call, so a changed bobName is picked up. The first group has a second
    // party, the other holds Alice alone, which gives both sides of the rule that a group without
    // others has no block.
    std::vector<SecretGroup> groups() const {
        SecretGroup shared;
        shared.id = "grp-1";
        shared.project = "payments";
        shared.displayName = "payments";
        shared.parties = {party("p-alice", "Alice", *local), party("p-bob", bobName, bob)};
        SecretGroup solo;
        solo.id = "grp-2";
        solo.project = "solo";
        solo.displayName = "Solo";
        solo.parties = {party("p-alice", "Alice", *local)};
        return {shared, solo};
    }

    // The ports capture the fixture, so the model must not be used after the test ends. Without
    // the peer only the solo group remains.
    std::shared_ptr<PresenceModel> model(bool withPeer = true) {
        PresenceModel::Ports ports;
        ports.loadIdentity = [this] { return LoadedDeviceIdentity{local, DeviceIdentityProtection::deviceOnlyFile, false}; };
        ports.healthTokens = [](BridgeDate) { return std::vector<std::string>{}; };
        // Reports Bob as online and last seen at the clock's current value. The group, party and
        // key IDs must match those from groups(). Moving the clock after a tick is what makes him
        // look older.
        ports.exchange = [this](const DeviceIdentity&, bool, bool, bool, std::set<std::string>&, const std::vector<std::string>&,
                                BridgeDate) {
            return std::vector<PresenceDeviceObservation>{{"grp-1", "p-bob", bob.publicKey().keyID(), PresenceStatus::online, {}, clock}};
        };
        ports.mergeLedger = [](const std::vector<PresenceDeviceObservation>& heard, BridgeDate) { return heard; };
        ports.groups = [this, withPeer] {
            auto all = groups();
            if (!withPeer) all.erase(all.begin());
            return all;
        };
        ports.now = [this] { return clock; };
        // Background work runs inside the call, so a test can look at the result as soon as tick()
        // returns. Delayed work is dropped, so no later refresh starts by itself.
        ports.background = [](std::function<void()> job) { job(); };
        ports.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
        ports.defaults = defaults;
        ports.resolveRole = [this] { return role; };
        return std::make_shared<PresenceModel>(std::move(ports), false);
    }
};

TEST_F(UsersWindowTest, BlocksFollowTheModelAndNameGroupsInCapitals) {
    auto presence = model();
    // Taken before the first tick: nothing has been heard yet, so the subtitle is the connecting
    // text and there are no blocks, although groups exist.
    const Presentation before = Presentation::make(*presence, now);
    EXPECT_EQ(before.subtitle, "Connecting\xE2\x80\xA6");
    EXPECT_TRUE(before.blocks.empty());

    presence->tick();
    // The tick heard Bob at the starting instant. Moving the clock 5 s on without another tick
    // gives both the subtitle and his status an age of 5 s.
    clock += 5s;
    const Presentation after = Presentation::make(*presence, clock);
    EXPECT_TRUE(after.showsContent);
    EXPECT_EQ(after.subtitle, "Live \xC2\xB7 updated 5s ago");
    ASSERT_EQ(after.blocks.size(), 1u) << "the group with no other party has no block";
    EXPECT_EQ(after.blocks[0].caption, "PAYMENTS");
    ASSERT_EQ(after.blocks[0].people.size(), 1u);
    EXPECT_EQ(after.blocks[0].people[0].displayName, "Bob");
    EXPECT_EQ(after.blocks[0].people[0].statusText, "5s");

    // Here a tick has succeeded, so the empty list comes from the group having no other party and
    // not from a missing exchange.
    auto alone = model(false);
    alone->tick();
    EXPECT_TRUE(Presentation::make(*alone, clock).blocks.empty());
}

TEST_F(UsersWindowTest, TheWindowShowsBobAndSwitchesOnTopAtOnce) {
    auto presence = model();
    presence->tick();
    UsersWindow window(
        presence, defaults, [this] { return role; }, [this] { return clock; });
    // The observer holds the window by reference, so the model must not notify once the window is
    // gone.
    presence->addObserver([&window] { window.rebuild(); });
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(window.windowTitle(), "VT - Users");
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "on top when nothing is stored";
    auto* name = window.findChild<QLabel*>("person-name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "Bob");
    EXPECT_EQ(window.findChild<QLabel*>("group-caption")->text(), "PAYMENTS");
    EXPECT_EQ(window.findChild<QLabel*>("users-footer")->text(), "Auto-refreshes every 20s");

    window.findChild<QCheckBox*>("users-on-top")->setChecked(false);
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Qt hides a visible widget when its window flags change, so this shows that the window was
    // brought back. No events are handled in between: the switch, the new showing and the stored
    // value all have to happen inside setChecked.
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(defaults->boolean("presence.alwaysOnTop"), false);

    window.close();
    // Checks only that something was stored on closing, not the form it takes.
    EXPECT_TRUE(defaults->string("Vantle.UsersWindow").has_value()) << "the frame is kept";
}

// A display name wider than the window is shortened with an ellipsis; the status beside it stays
// whole and inside the window, and the list does not grow wider than its view.
TEST_F(UsersWindowTest, ALongNameIsShortenedAndTheStatusStaysInView) {
    // Set before the tick, so the model gets the long name with its groups.
    bobName = "Bartholomew Oluwaseun Featherstonehaugh-Vandermeulen of the Finance Platform Team (on call)";
    auto presence = model();
    presence->tick();
    clock += 12s;
    UsersWindow window(
        presence, defaults, [this] { return role; }, [this] { return clock; });
    window.resize(320, 400);
    window.show();
    QApplication::processEvents();
    // Handling the first layout can post further events, so a second round runs before any width
    // is measured.
    QApplication::processEvents();
    auto* name = window.findChild<QLabel*>("person-name");
    auto* status = window.findChild<QLabel*>("person-status");
    ASSERT_TRUE(name && status);
    EXPECT_EQ(status->text(), "12s");
    EXPECT_TRUE(status->isVisible());
    EXPECT_GE(status->width(), status->sizeHint().width()) << "the status is cut";
    // The label sits deep inside the scrolled list, so its position is mapped to the window before
    // comparing. QRect::right() is the last column covered, not the one after it: in a window 320
    // wide the limit is 319.
    const QRect shown(status->mapTo(&window, QPoint(0, 0)), status->size());
    EXPECT_LE(shown.right(), window.width() - 1) << "the status lies past the window's right edge";
    EXPECT_TRUE(name->text().endsWith(QChar(0x2026))) << name->text().toStdString();
    // Measured in the label's own font: the label must be narrower than the full name would need,
    // so the ellipsis comes from lack of room.
    EXPECT_LT(name->width(), name->fontMetrics().horizontalAdvance(QString::fromStdString(bobName)));
    auto* list = window.findChild<QScrollArea*>("users-list");
    ASSERT_NE(list, nullptr);
    EXPECT_LE(list->widget()->width(), list->viewport()->width());
    // The row's object name joins the group ID and the party ID, so the same person in two groups
    // can be told apart.
    EXPECT_NE(window.findChild<QWidget*>("person-grp-1:p-bob")->toolTip().toStdString().find(bobName), std::string::npos)
        << "the whole name stays in the row's tool tip";
}

TEST_F(UsersWindowTest, EscapeAndCtrlWCloseIt) {
    auto presence = model();
    presence->tick();
    UsersWindow window(
        presence, defaults, [this] { return role; }, [this] { return clock; });
    // The same window is shown again for the second key, so closing it with Escape must leave it
    // usable.
    for (auto [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::NoModifier}, std::pair{Qt::Key_W, Qt::ControlModifier}}) {
        window.show();
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
        // A real key press goes to the focused widget first, so the shortcut has to work from
        // there. The window itself receives it only when nothing has focus.
        QTest::keyClick(window.focusWidget() ? window.focusWidget() : &window, key, modifiers);
        QApplication::processEvents();
        EXPECT_FALSE(window.isVisible()) << (key == Qt::Key_Escape ? "Escape" : "Ctrl+W");
    }
}

// The role is switched before the model exists and the model is never ticked, so the window must
// close without any exchange having been heard. Visibility is checked once events have been
// handled, not straight after show().
TEST_F(UsersWindowTest, AMembersWindowClosesRightAfterItShows) {
    role = AppRole::member;
    auto presence = model();
    UsersWindow window(
        presence, defaults, [this] { return role; }, [this] { return clock; });
    window.show();
    QApplication::processEvents();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(presence->appRole(), AppRole::member);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "its level is never changed";
}

}  // namespace
}  // namespace vantle
