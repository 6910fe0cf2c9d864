// The Organizations window for real: a private Xvfb with openbox, the window the app makes
// ("organization-admin") over registries in a temporary protected state. The chooser lists two
// organizations; "Manage…", clicked through the X server, opens the administration page of one
// whose three member entries include two computers of one person; a promotion, a project's
// retirement and restoration, and a deletion refused with its reasons; Return is "Done", and
// Escape and the close box close the window, which opens again on the face it showed.
//
// With VANTLE_WINDOW_SHOTS naming a folder, the screen at each step is saved there as
// organizations-*.png.

#include "Vantle/Projects/OrganizationAdminModel.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleProjectProtocol/OrganizationRegistry.h"
#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Shell/QtMainExecutor.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/Windows/OrganizationsWindow.h"
#include "VantleUI/Windows/SceneWindows.h"
#include "support/DiagnosticsFixtures.h"
#include "support/ManagedXDesktop.h"
#include "support/ProtectedStateFixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <memory>

namespace vantle {
namespace {

using namespace std::chrono_literals;

const BridgeDate windowSeeded = BridgeDate(std::chrono::seconds(1'790'000'000));

class OwnerAtTheWindow final : public DeviceAuthenticationEvaluating {
public:
    void evaluateDeviceOwner(const std::string& reason) override {
        reasons.push_back(reason);
        if (!allow) throw std::runtime_error("Device authentication did not complete");
    }
    bool allow = true;
    std::vector<std::string> reasons;
};

OrganizationMembership windowEntry(std::string id, std::string name, OrganizationRole role,
                                   std::optional<std::string> person = std::nullopt) {
    return OrganizationMembership(std::move(id), std::move(name), role, std::nullopt, std::move(person), windowSeeded);
}

class OrganizationsWindowOnX : public ::testing::Test {
protected:
    static void SetUpTestSuite() { (void)desktop.start("1366x768x24", "OrganizationsWindowOnXvfbTests"); }
    static void TearDownTestSuite() { desktop.stop(); }
    void SetUp() override {
        if (!desktop.running()) GTEST_SKIP() << "needs Xvfb, xdotool, xprop and openbox (scripts/install-deps)";
        OrganizationRegistry organizations;
        organizations.upsert(
            Organization("grp_field", "Field Team", "ana",
                         {OrganizationProject("billing", "Billing", std::nullopt), OrganizationProject("web", "Web", std::nullopt)},
                         {windowEntry("ana", "Ana", OrganizationRole::admin, "ana"),
                          windowEntry("ana-2", "Ana's laptop", OrganizationRole::custodian, "ana"),
                          windowEntry("bo", "Bo", OrganizationRole::custodian)},
                         std::nullopt, windowSeeded, windowSeeded));
        organizations.upsert(Organization("grp_night", "Night Shift", "cy", {OrganizationProject("ops", "Ops", std::nullopt)},
                                          {windowEntry("cy", "Cy", OrganizationRole::admin)}, windowSeeded, windowSeeded, windowSeeded));
        OrganizationAdminSelection::shared().setOrganizationId(std::nullopt);
        SceneWindows::setOrganizationsContent([this](QWidget* parent) -> QWidget* {
            auto makeModel = [this](const std::string& id) {
                return std::make_unique<OrganizationAdminModel>(id, OrganizationLifecycleService(OrganizationRegistry(), GroupRegistry()),
                                                                owner_, executor_, [this](std::string_view) { return evidence_; });
            };
            return new OrganizationsWindow(
                makeModel, [] { return OrganizationRegistry().organizations(); }, parent);
        });
        window_.reset(SceneWindows::make("organization-admin", Lang::en, nullptr, events_));
        ASSERT_TRUE(window_);
    }
    void TearDown() override { SceneWindows::setOrganizationsContent(nullptr); }

    // Shows the window, waits for its frame and gives it the keyboard; its X window id.
    std::string present() {
        window_->show();
        window_->raise();
        EXPECT_TRUE(testing::pumpUntil([&] { return testing::isFramed(*window_); }));
        testing::pumpFor(300ms);
        std::string id = desktop.display.firstVisibleWindow("^Organizations$");
        EXPECT_FALSE(id.empty());
        desktop.display.xdotool({"windowactivate", "--sync", id});
        EXPECT_TRUE(testing::pumpUntil([&] { return window_->isActiveWindow(); }));
        testing::pumpFor(200ms);
        return id;
    }

    // A click through the X server in the middle of the widget.
    void clickOnX(QWidget& widget) {
        const QPoint centre = widget.mapToGlobal(widget.rect().center());
        desktop.display.xdotool({"mousemove", "--sync", std::to_string(centre.x()), std::to_string(centre.y())});
        desktop.display.xdotool({"click", "1"});
    }

    template <class T>
    T* child(const char* name) {
        return window_->findChild<T*>(name);
    }
    OrganizationsWindow* content() { return window_->findChild<OrganizationsWindow*>(); }
    void settle() {
        testing::pumpUntil([&] { return content()->pageModel() == nullptr || !content()->pageModel()->isBusy(); });
        testing::pumpFor(200ms);
    }
    void shot(const std::string& name) { desktop.display.saveScreen("organizations-" + name, "VANTLE_WINDOW_SHOTS"); }

    testing::TemporaryHome home_;
    testing::ProtectedStateStandIn state_;
    ShellEvents events_;
    std::shared_ptr<OwnerAtTheWindow> owner_ = std::make_shared<OwnerAtTheWindow>();
    std::shared_ptr<QtMainExecutor> executor_ = std::make_shared<QtMainExecutor>();
    OrganizationCustodyEvidence evidence_;
    std::unique_ptr<QWidget> window_;
    static inline testing::ManagedXDesktop desktop{"vt-organizations-on-x"};
};

TEST_F(OrganizationsWindowOnX, TheChooserAndThePageOfOneOrganizationWorkByMouseAndKeys) {
    present();
    const QRect available = window_->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(testing::drawnFrame(*window_)));
    auto* manage = child<QPushButton>("manage-grp_field");
    ASSERT_TRUE(manage);
    ASSERT_TRUE(child<QPushButton>("manage-grp_night"));
    shot("chooser");

    clickOnX(*manage);
    ASSERT_TRUE(testing::pumpUntil([&] { return content()->pageModel() != nullptr && content()->pageModel()->organization(); }));
    settle();
    OrganizationAdminModel& model = *content()->pageModel();
    ASSERT_EQ(model.members().size(), 3u);
    EXPECT_EQ(model.members()[1].secondMachineOf, std::optional<std::string>("Ana"));
    auto* removeAna = child<QPushButton>("member-role-ana");
    ASSERT_TRUE(removeAna);
    EXPECT_EQ(KeyboardAccess::withoutMark(removeAna->text()), "Remove admin");
    EXPECT_FALSE(removeAna->isEnabled());
    EXPECT_TRUE(child<QPushButton>("member-not-ana-2"));
    shot("administration");

    // A promotion, clicked on the X server: the owner is asked with the reason.
    auto* makeBoAdmin = child<QPushButton>("member-role-bo");
    ASSERT_TRUE(makeBoAdmin && makeBoAdmin->isEnabled());
    clickOnX(*makeBoAdmin);
    ASSERT_TRUE(testing::pumpUntil([&] { return model.statusMessage().has_value(); }));
    settle();
    EXPECT_EQ(owner_->reasons.back(), "Promote Bo to an admin of Field Team.");
    EXPECT_EQ(child<QLabel>("organization-status")->text(), "Bo is now an admin.");
    EXPECT_EQ(KeyboardAccess::withoutMark(child<QPushButton>("member-role-bo")->text()), "Remove admin");
    shot("promoted");

    // Retire and restore a project, scrolled into view.
    auto* scroll = window_->findChild<QScrollArea*>("organization-scroll");
    scroll->ensureWidgetVisible(child<QPushButton>("project-lifecycle-web"));
    child<QPushButton>("project-lifecycle-web")->click();
    settle();
    EXPECT_EQ(KeyboardAccess::withoutMark(child<QPushButton>("project-lifecycle-web")->text()), "Restore");
    EXPECT_EQ(owner_->reasons.back(), "Retire the project web.");
    scroll->ensureWidgetVisible(child<QPushButton>("project-lifecycle-web"));
    testing::pumpFor(200ms);
    shot("project-retired");
    const std::size_t asked = owner_->reasons.size();
    child<QPushButton>("project-lifecycle-web")->click();
    settle();
    EXPECT_EQ(KeyboardAccess::withoutMark(child<QPushButton>("project-lifecycle-web")->text()), "Retire");
    EXPECT_EQ(owner_->reasons.size(), asked) << "a restore asks no one";
    scroll->ensureWidgetVisible(child<QPushButton>("project-lifecycle-web"));
    testing::pumpFor(200ms);
    shot("project-restored");

    // Return is "Done": back to the chooser.
    desktop.display.xdotool({"key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(testing::pumpUntil([&] { return content()->pageModel() == nullptr; }));
    EXPECT_FALSE(OrganizationAdminSelection::shared().organizationId().has_value());
}

TEST_F(OrganizationsWindowOnX, ADeletionWithBlockersIsOfferedNotAndSaysWhy) {
    evidence_.bundles = 1;
    OrganizationAdminSelection::shared().setOrganizationId("grp_field");
    present();
    ASSERT_TRUE(testing::pumpUntil([&] { return content()->pageModel() != nullptr && content()->pageModel()->organization(); }));
    settle();
    auto* remove = child<QPushButton>("organization-delete");
    ASSERT_TRUE(remove);
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_EQ(child<QLabel>("organization-delete-note")->text().toStdString(),
              "It cannot be deleted because 1 recovery bundle(s) were built for it. Retiring takes it off the active list and keeps every "
              "one of them.");
    // Scrolled to the foot of the page, where the section is.
    auto* scroll = window_->findChild<QScrollArea*>("organization-scroll");
    scroll->ensureWidgetVisible(remove);
    testing::pumpFor(200ms);
    shot("delete-refused");

    // Escape closes the window; it opens again on the same page.
    desktop.display.xdotool({"key", "--clearmodifiers", "Escape"});
    ASSERT_TRUE(testing::pumpUntil([&] { return !window_->isVisible(); }));
    present();
    EXPECT_TRUE(content()->pageModel() != nullptr);
    // The close box (the window manager's close, Alt+F4 under openbox) closes it too.
    desktop.display.xdotool({"key", "--clearmodifiers", "alt+F4"});
    EXPECT_TRUE(testing::pumpUntil([&] { return !window_->isVisible(); }));
    EXPECT_EQ(OrganizationAdminSelection::shared().organizationId(), std::optional<std::string>("grp_field"));
}

}  // namespace
}  // namespace vantle
