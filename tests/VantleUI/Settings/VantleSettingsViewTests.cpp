// The settings window: the sections each role sees, the switch to the member sections when the
// operator address changes the role, the use-profile switches with their turn-off confirmation,
// and the this-machine section.

#include "Vantle/UseProfile/UseProfileStore.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/Shell/ShellPresence.h"
#include "VantleUI/Shell/UseProfileModel.h"
#include "VantleUI/KeyboardChecks.h"
#include "VantleUI/OffscreenApplication.h"
#include "VantleUI/Settings/VantleSettingsView.h"
#include "support/VaultWiring.h"
#include "support/TemporaryFolder.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

namespace vantle {
namespace {

// A login item service held in one flag. With refuse set, both changes throw before touching
// registered, so status() keeps reporting what was true before the failed attempt.
class FixedLoginItems final : public LoginItemService {
public:
    LoginItemStatus status() override { return registered ? LoginItemStatus::enabled : LoginItemStatus::notRegistered; }
    void registerItem() override {
        if (refuse) throw std::runtime_error("The autostart folder is not writable");
        registered = true;
    }
    void unregisterItem() override {
        if (refuse) throw std::runtime_error("The autostart folder is not writable");
        registered = false;
    }
    bool registered = false;
    bool refuse = false;
};

// The names are compared as whole vectors, so their order on screen matters as well as their
// presence. Profile, this-machine and application occur for both roles, at different positions for
// application.
const std::vector<std::string> adminSections = {"settings-profile",     "settings-this-machine", "settings-attribution",
                                                "settings-application", "settings-access",       "settings-draft-security"};
const std::vector<std::string> memberSections = {"settings-profile",     "settings-this-machine", "settings-member-access",
                                                 "settings-permissions", "settings-reachability", "settings-application"};

// Wires a real model and use profile to defaults in a temporary folder, and replaces what would
// reach outside the window with recorders. Tests build the window through open(), act on its
// controls, then read the defaults, opened or asked.
class VantleSettingsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::offscreenApplication();
        defaults = std::make_shared<UserDefaults>(folder.path() / "defaults.json");
        vantle::testing::VaultWiring d;
        d.model.defaults = defaults;
        d.model.loginItems = loginItems;
        // One exact address is the admin; any other text, a half-typed address included, resolves
        // to member. The actions in open() use the same rule, so model and window agree on the
        // role.
        d.model.resolveRole = [](std::string_view email) { return email == "admin@example.com" ? AppRole::admin : AppRole::member; };
        // Drops delayed work instead of running it, so no timer of the model can fire in the
        // middle of a test.
        d.model.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
        model = vantle::testing::wireVaultModel(std::move(d));
        useProfile = std::make_unique<UseProfileModel>(defaults, false);
        // The profile model knows nothing of ShellEvents; this observer turns its changes into the
        // signal that an open window can react to.
        useProfile->setObserver([this] { emit events.profileChanged(); });
    }

    // Sets the role in the shared presence before the view is built, because the view chooses its
    // sections from it. The view gets references to the fixture's presence, profile and events, so
    // it must be destroyed before the fixture; a local in the test body is.
    std::unique_ptr<VantleSettingsView> open(AppRole role, Lang lang = Lang::en) {
        presence.appRole = role;
        SettingsActions actions;
        // Windows are recorded by id and the other two actions by a fixed word, all in one list,
        // so a test can check the order of mixed actions.
        actions.openWindow = [this](const NavigationWindow& window) { opened.emplace_back(window.id); };
        actions.presentAssistSetup = [this] { opened.emplace_back("assist-setup"); };
        actions.stopBeingReachable = [this] { opened.emplace_back("stop-being-reachable"); };
        actions.resolveRole = [](const std::string& email) { return email == "admin@example.com" ? AppRole::admin : AppRole::member; };
        // Reads confirmAnswer when the question is asked, not when the view is built, so a test
        // can change the answer while the window is open.
        actions.confirmTurnOff = [this](UseCapability capability) {
            asked.push_back(capability);
            return confirmAnswer;
        };
        auto view = std::make_unique<VantleSettingsView>(model, presence, *useProfile, events, std::move(actions), lang);
        view->show();
        // Lets work that showing the window has queued run before a test looks at it.
        QApplication::processEvents();
        return view;
    }

    // Finds a control by object name and reports the name when it is missing. The check is an
    // EXPECT because a gtest ASSERT cannot be used in a function that returns a value; null is
    // still returned, so callers that need more than a report add their own ASSERT_NE.
    template <class Widget>
    Widget* child(QWidget& view, const char* name) {
        auto* found = view.findChild<Widget*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    vantle::testing::TemporaryFolder folder{"vantle-settings-view"};
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<FixedLoginItems> loginItems = std::make_shared<FixedLoginItems>();
    std::shared_ptr<VaultModel> model;
    std::unique_ptr<UseProfileModel> useProfile;
    ShellEvents events;
    ShellPresence presence;
    std::vector<std::string> opened;
    std::vector<UseCapability> asked;
    // Off by default: a turn-off is declined unless the test says otherwise.
    bool confirmAnswer = false;
};

TEST_F(VantleSettingsViewTest, AdminAndMemberSeeTheirOwnSections) {
    auto admin = open(AppRole::admin);
    EXPECT_EQ(admin->sectionNames(), adminSections);
    EXPECT_EQ(admin->width(), 520);
    EXPECT_GE(admin->height(), 640);
    EXPECT_EQ(admin->windowTitle().toStdString(), "Vantle Settings");

    // Both views share one presence, so this open() also changes the role the first view refers
    // to. No presenceChanged is emitted here, and the admin view is just read for its height
    // afterwards.
    auto member = open(AppRole::member);
    EXPECT_EQ(member->sectionNames(), memberSections);
    EXPECT_EQ(member->width(), 520);
    EXPECT_GE(member->height(), 500);
    EXPECT_LT(member->height(), admin->height());

    child<QPushButton>(*member, "settings-view-active-access")->click();
    child<QPushButton>(*member, "settings-review-permissions")->click();
    child<QPushButton>(*member, "settings-stop-being-reachable")->click();
    child<QPushButton>(*member, "settings-connect")->click();
    // Shows the route of each click in order: active access and connect go through openWindow with
    // the ids "access" and "join-group", while the other two use their own actions.
    EXPECT_EQ(opened, (std::vector<std::string>{"access", "assist-setup", "stop-being-reachable", "join-group"}));
}

TEST_F(VantleSettingsViewTest, AnOperatorAddressThatMakesThisAMemberSwapsTheSectionsWhileOpen) {
    auto view = open(AppRole::admin);
    QLineEdit* email = child<QLineEdit>(*view, "settings-operator-email");
    ASSERT_NE(email, nullptr);
    // Typed key by key, so the role is already member after the first letter, and the field has to
    // keep taking the rest of the address.
    QTest::keyClicks(email, "someone@example.com");
    EXPECT_EQ(model->operatorID(), "someone@example.com") << "the address is stored on every keystroke";
    EXPECT_EQ(defaults->string("operatorID"), "someone@example.com");
    // The address was checked before these passes and the sections are checked after them: storing
    // must be immediate, while the swap may wait for the event loop.
    QApplication::processEvents();
    QApplication::processEvents();
    // The window writes the resolved role back to the shared presence, not just to its own layout.
    EXPECT_EQ(presence.appRole, AppRole::member);
    EXPECT_EQ(view->sectionNames(), memberSections);
}

TEST_F(VantleSettingsViewTest, OperatorSwitchesWriteTheirSettingsAtOnce) {
    auto view = open(AppRole::admin);
    QCheckBox* keep = child<QCheckBox>(*view, "settings-retain-local-drafts");
    QCheckBox* atLogin = child<QCheckBox>(*view, "settings-launch-at-login");
    ASSERT_TRUE(keep && atLogin);
    // The model and the defaults are read straight after the click, without an event pass, so
    // there is no separate step that saves.
    keep->click();
    EXPECT_TRUE(model->retainLocalDrafts());
    EXPECT_EQ(defaults->boolean("retainLocalDrafts"), true);
    atLogin->click();
    EXPECT_TRUE(loginItems->registered);
    EXPECT_TRUE(atLogin->isChecked());
    child<QPushButton>(*view, "settings-set-up-access")->click();
    EXPECT_EQ(opened, std::vector<std::string>{"assist-setup"});
}

// "Open Vantle at login" shows in each state of the window (either role, connected or not),
// registers and removes the login item, springs back when that fails, and follows a registration
// the app makes while the window is open.
TEST_F(VantleSettingsViewTest, OpenVantleAtLoginShowsAndWorksInEveryState) {
    // Passes the model's changes on to events, which the open window needs for the last step of
    // each round. The result is held in a local so that it lasts for the whole loop.
    const auto relays = relayVaultChanges(*model, events);
    struct State {
        AppRole role;
        bool connected;
    };
    for (const State state :
         {State{AppRole::admin, false}, State{AppRole::admin, true}, State{AppRole::member, false}, State{AppRole::member, true}}) {
        // Labels each failure with its round, for example "member, connected".
        const std::string name = std::string(state.role == AppRole::admin ? "admin" : "member") + (state.connected ? ", connected" : "");
        presence.isConnected = state.connected;
        presence.connectedProjectNames = state.connected ? std::vector<std::string>{"payments"} : std::vector<std::string>{};
        // The login items and the model are shared by the four rounds, and a round ends with the
        // item registered. The reset clears refuse before calling the model, so that the removal
        // is not turned down, and comes before open() so that the switch starts unchecked.
        loginItems->registered = false;
        loginItems->refuse = false;
        model->setLaunchAtLogin(false);
        auto view = open(state.role);
        QCheckBox* atLogin = child<QCheckBox>(*view, "settings-launch-at-login");
        ASSERT_NE(atLogin, nullptr) << name;
        // text() returns a copy, so removing the mnemonic mark here leaves the button as it is.
        EXPECT_EQ(atLogin->text().remove(u'&').toStdString(), "Open Vantle at login") << name;
        EXPECT_TRUE(atLogin->isVisibleTo(view.get())) << name;
        EXPECT_FALSE(atLogin->isChecked()) << name;

        atLogin->click();
        EXPECT_TRUE(loginItems->registered) << name;
        EXPECT_TRUE(atLogin->isChecked()) << name;
        atLogin->click();
        EXPECT_FALSE(loginItems->registered) << name;
        EXPECT_FALSE(atLogin->isChecked()) << name;

        // From here registering throws and registered stays false. The click has ticked the box by
        // itself, so the window must set it back from the real status.
        loginItems->refuse = true;
        atLogin->click();
        EXPECT_FALSE(atLogin->isChecked()) << name << ": the switch springs back to the real registration";
        // The model catches the exception and keeps it as a message. value_or("") makes a missing
        // message fail this check instead of throwing.
        EXPECT_NE(model->errorMessage().value_or("").find("Could not update launch at login: "), std::string::npos) << name;

        // The app registers a member's computer at its start, perhaps with the window open.
        loginItems->refuse = false;
        // Goes through the model and not the checkbox, so the tick can appear just by way of the
        // relayed change, once events are processed.
        model->setLaunchAtLogin(true);
        QApplication::processEvents();
        EXPECT_TRUE(atLogin->isChecked()) << name;
    }
}

TEST_F(VantleSettingsViewTest, ProfileSwitchesStoreAtOnceAndTurnOffOnlyWhenConfirmed) {
    auto view = open(AppRole::member);
    QCheckBox* grant = child<QCheckBox>(*view, "settings-grant-access");
    ASSERT_NE(grant, nullptr);
    // Granting access is on from the start and its switch is disabled, so it stays in the stored
    // list through all the steps below.
    EXPECT_TRUE(grant->isChecked());
    EXPECT_FALSE(grant->isEnabled());

    child<QCheckBox>(*view, "settings-file-encryption")->click();
    EXPECT_TRUE(asked.empty()) << "turning on asks nothing";
    EXPECT_EQ(defaults->stringList("vt.useProfile"), (std::vector<std::string>{"grant-access", "file-encryption"}));
    // The profile change can rebuild the sections, so the pass lets that finish and the checkbox
    // is looked up again afterwards; a pointer from before the rebuild might belong to a replaced
    // section.
    QApplication::processEvents();

    confirmAnswer = false;
    QCheckBox* files = child<QCheckBox>(*view, "settings-file-encryption");
    // The click unticks the box before the question is answered. When the answer is no, the window
    // has to tick it again and leave the stored list alone.
    files->click();
    EXPECT_EQ(asked, std::vector<UseCapability>{UseCapability::fileEncryption});
    EXPECT_TRUE(files->isChecked()) << "a cancelled turn-off leaves the switch on";
    EXPECT_EQ(defaults->stringList("vt.useProfile"), (std::vector<std::string>{"grant-access", "file-encryption"}));

    confirmAnswer = true;
    // The same pointer still serves, because the cancelled attempt changed nothing in the profile.
    files->click();
    EXPECT_EQ(defaults->stringList("vt.useProfile"), std::vector<std::string>{"grant-access"});
    EXPECT_EQ(useProfile->profile(), UseProfile::assistOnly());

    // Title and message depend just on the capability and the language, so they are checked
    // without opening a dialog or turning credentials on.
    EXPECT_EQ(VantleSettingsView::turnOffTitle(UseCapability::credentials, Lang::en), "Turn off Credential management?");
    EXPECT_EQ(VantleSettingsView::turnOffMessage(UseCapability::fileEncryption, Lang::es),
              "Tus archivos y tu Frase de Recuperación se conservan; solo cambia el menú.");
}

TEST_F(VantleSettingsViewTest, ThisMachineSectionShowsEachConnectedProject) {
    // The rows come from the project names and not from this flag: two names give two labels even
    // though it is false.
    presence.isConnected = false;
    presence.connectedProjectNames = {"Alpha", "Beta"};
    auto view = open(AppRole::member, Lang::es);
    std::vector<std::string> lines;
    // Each row carries the same object name, so findChildren collects them all, and the comparison
    // below fixes their order too.
    for (QLabel* label : view->findChildren<QLabel*>("settings-connected-project")) lines.push_back(label->text().toStdString());
    EXPECT_EQ(lines, (std::vector<std::string>{"✔ Conectada a Alpha", "✔ Conectada a Beta"}));
    EXPECT_EQ(KeyboardAccess::withoutMark(child<QPushButton>(*view, "settings-connect-another")->text()).toStdString(),
              "Conectar a otro proyecto…");
    EXPECT_EQ(KeyboardAccess::withoutMark(child<QPushButton>(*view, "settings-reconnect")->text()).toStdString(),
              "Volver a conectar esta máquina…");
    // Uses findChild directly, because child() would report the absence that is wanted here as a
    // failure.
    EXPECT_EQ(view->findChild<QPushButton*>("settings-connect"), nullptr);
    child<QPushButton>(*view, "settings-reconnect")->click();
    EXPECT_EQ(opened, std::vector<std::string>{"join-group"});
}

TEST_F(VantleSettingsViewTest, EscapeAndCtrlWCloseItAndEachControlHasItsOwnMnemonic) {
    // Two roles with two shortcuts each make four closings. Each role has its own set of controls,
    // so the mnemonics are checked for both.
    for (AppRole role : {AppRole::admin, AppRole::member}) {
        auto view = open(role);
        testing::expectMnemonicsOnePerLetter(*view);
        if (role == AppRole::admin) {
            auto* email = child<QLineEdit>(*view, "settings-operator-email");
            ASSERT_NE(email, nullptr);
            EXPECT_EQ(email->accessibleName(), "Operator email") << "named by its label, not by the address it holds";
        }
        for (auto [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::NoModifier}, std::pair{Qt::Key_W, Qt::ControlModifier}}) {
            // Shown again in each round, because the previous shortcut has hidden the same window.
            view->show();
            QApplication::setActiveWindow(view.get());
            QApplication::processEvents();
            // The key goes to the widget with the focus, as a real key press would, so the
            // shortcut must work from inside a control. The window itself is the fallback when
            // nothing has the focus.
            QTest::keyClick(view->focusWidget() ? view->focusWidget() : view.get(), key, modifiers);
            QApplication::processEvents();
            EXPECT_FALSE(view->isVisible()) << (key == Qt::Key_Escape ? "Escape" : "Ctrl+W");
        }
    }
}

// A rebuild while the window is open (a change of presence or profile) keeps each control's
// letter: the sections it replaces hold none of them.
TEST_F(VantleSettingsViewTest, ARebuildWhileOpenKeepsEveryControlsLetter) {
    auto view = open(AppRole::admin);
    // Maps each named button to its text with the mnemonic mark still in it, so a moved letter
    // shows up as a different text. Unnamed buttons are left out, as they have no key to compare
    // by.
    const auto letters = [&] {
        std::map<std::string, std::string> found;
        for (auto* button : view->findChildren<QAbstractButton*>())
            if (!button->objectName().isEmpty()) found[button->objectName().toStdString()] = button->text().toStdString();
        return found;
    };
    const auto before = letters();
    // Guards the at() calls below, which would throw on a missing key.
    ASSERT_TRUE(before.contains("settings-set-up-access"));
    EXPECT_TRUE(before.at("settings-set-up-access").starts_with("&S")) << before.at("settings-set-up-access");
    // Signals a change although the presence is the same as before, so the rebuilt window must
    // come out with identical buttons and letters.
    emit events.presenceChanged();
    QApplication::processEvents();
    EXPECT_EQ(letters(), before);
    testing::expectMnemonicsOnePerLetter(*view);
}

}  // namespace
}  // namespace vantle
