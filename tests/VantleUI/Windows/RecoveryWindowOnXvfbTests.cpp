// The Recovery window for real: a private Xvfb with openbox, the window the app makes
// ("recovery-custody") over stand-in phrase records and receipts and real organization and group
// registries in a temporary protected state. A computer with no phrase says it cannot recover and
// offers to set one up; one with the personal phrase and two projects in two organizations shows
// the mismatch first, its sheet the two codes, and the record-phrase sheet its domain choice;
// a ceremony that fails shows the "Recovery" alert and leaves the window refreshed. Clicks and
// keys go through the X server.
//
// With VANTLE_WINDOW_SHOTS naming a folder, the screen at each step is saved there as
// recovery-*.png.

#include "Vantle/Recovery/Launch/PersonalRecoveryControlModel.h"
#include "Vantle/Recovery/Launch/RecoveryHelperLauncherError.h"
#include "Vantle/Recovery/Window/RecoveryBackupHealthModel.h"
#include "Vantle/Recovery/Window/RecoveryModel.h"
#include "Vantle/Recovery/Window/RecoveryRestoreReachModel.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleProjectProtocol/OrganizationRegistry.h"
#include "VantleRecoveryProtocol/RecoveryRestoreReach.h"
#include "VantleUI/Palette/DesktopPalette.h"
#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Shell/QtMainExecutor.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/Windows/RecoveryWindow.h"
#include "VantleUI/Windows/SceneWindows.h"
#include "VantleUI/KeyboardChecks.h"
#include "support/FileContents.h"
#include "support/DiagnosticsFixtures.h"
#include "support/ManagedXDesktop.h"
#include "support/ProtectedStateFixture.h"
#include "support/RecoveryLaunchFixture.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>

#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace vantle {
namespace {

using namespace std::chrono_literals;

const BridgeDate recoverySeeded = BridgeDate(std::chrono::seconds(1'790'000'000));
const std::string recoveryPersonalRoot = "sha256:" + std::string(64, 'c');
const std::string recoveryWebRoot = "sha256:" + std::string(64, 'a');
const std::string recoveryOpsHere = "sha256:" + std::string(64, 'b');
const std::string recoveryOpsRecorded = "sha256:" + std::string(64, 'd');

// Phrase records and receipts as the root store and the receipt file would list them; read on the
// model's worker thread.
struct RecoveryRecords final : RecoveryPhraseStatusReading, RecoveryReceiptReading {
    mutable std::mutex lock;
    std::vector<PhraseRootStatusLine> lines;
    std::vector<RecoveryRootReceipt> recorded;
    std::vector<PhraseRootStatusLine> statuses() const override {
        std::lock_guard guard(lock);
        return lines;
    }
    std::vector<RecoveryRootReceipt> receipts() const override {
        std::lock_guard guard(lock);
        return recorded;
    }
};

class RecoveryOwnerAtTheWindow final : public DeviceAuthenticationEvaluating {
public:
    void evaluateDeviceOwner(const std::string& reason) override {
        std::lock_guard guard(lock);
        reasons.push_back(reason);
    }
    std::mutex lock;
    std::vector<std::string> reasons;
};

OrganizationMembership recoveryEntry(std::string id, std::string name, OrganizationRole role) {
    return OrganizationMembership(std::move(id), std::move(name), role, std::nullopt, std::nullopt, recoverySeeded);
}

// Two backup folders of one generation on one drive, as a setup leaves them.
RecoveryReplicaAdmission backupFoldersOn(const std::filesystem::path& drive, const std::string& vaultId, const std::string& disk) {
    RecoveryReplicaAdmission admission;
    for (const auto& [role, name] :
         {std::pair{RecoveryReplicaRole::replicaA, "Backup A"}, std::pair{RecoveryReplicaRole::replicaB, "Backup B"}}) {
        const std::filesystem::path root = drive / name;
        std::filesystem::create_directories(root / "manifests");
        std::filesystem::create_directories(root / "snapshots");
        testing::writeText(root / "vault.json", R"({"vaultId":")" + vaultId +
                                                    R"(","currentHead":{"generation":1,"manifestDigest":"sha256:)" + std::string(64, '1') +
                                                    R"("}})");
        testing::writeText(root / "manifests" / ("1--" + std::string(64, 'a') + ".json"), "{\"generation\":1}");
        testing::writeText(root / "snapshots" / ("1--" + std::string(64, 'c') + ".vtvault"), "VTVAULT1 sealed snapshot");
        admission.replicas.push_back({role, RecoveryResolvedReplicaRoot{.canonicalRootPath = root,
                                                                        .domainKind = RecoveryReplicaDomainKind::volume,
                                                                        .rawDomain = disk,
                                                                        .stableRootIdentifier = std::string("posix|1|") + name}});
    }
    return admission;
}

// Each test runs at 1x on a 1366 x 768 screen and at 2x (QT_SCALE_FACTOR) on a 2732 x 1536 one.
class RecoveryWindowOnX : public ::testing::TestWithParam<int> {
protected:
    static int suiteScale() {
        const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        return suite && std::string(suite->name()).starts_with("At2x") ? 2 : 1;
    }
    static void SetUpTestSuite() {
        if (suiteScale() == 2)
            (void)desktop.start("2732x1536x24", "RecoveryWindowOnXvfbTests", [] { ::setenv("QT_SCALE_FACTOR", "2", 1); });
        else
            (void)desktop.start("1366x768x24", "RecoveryWindowOnXvfbTests");
    }
    static void TearDownTestSuite() { desktop.stop(); }
    void SetUp() override {
        if (!desktop.running()) GTEST_SKIP() << "needs Xvfb, xdotool, xprop and openbox (scripts/install-deps)";
        DesktopPalette::apply(ColorScheme::light);
        SceneWindows::setRecoveryContent([this](QWidget* parent) -> QWidget* {
            auto groups = std::make_shared<const GroupRegistry>();
            auto model = RecoveryModel::make(
                records_, std::make_shared<LocalGroupProjects>(groups),
                std::make_shared<LocalOrganizationProjects>(std::make_shared<const OrganizationRegistry>(), groups), records_, executor_);
            // A launcher of a bundle that holds no helper: the run is refused before anything starts.
            auto ceremony = PersonalRecoveryControlModel::make(owner_, executor_, [this] {
                // A bundle that holds no helper (the run is refused before anything starts), or the
                // signed copy whose helper is the stand-in.
                return RecoveryHelperLauncher::make(withHelper_ ? testing::standInBundle() : home_.path() / "Missing.app");
            });
            return new RecoveryWindowContent(
                model, ceremony, nullptr, [this](std::string_view id, std::string_view) { opened_.emplace_back(id); }, parent);
        });
    }
    void TearDown() override {
        window_.reset();
        SceneWindows::setRecoveryContent(nullptr);
        DesktopPalette::apply(ColorScheme::light);
    }

    void seedTwoOrganizations() {
        OrganizationRegistry organizations;
        organizations.upsert(
            Organization("grp_field", "Field Team", "ana", {OrganizationProject("web", "Web", std::nullopt)},
                         {recoveryEntry("ana", "Ana", OrganizationRole::admin), recoveryEntry("bo", "Bo", OrganizationRole::custodian)},
                         std::nullopt, recoverySeeded, recoverySeeded));
        organizations.upsert(
            Organization("grp_night", "Night Shift", "cy", {OrganizationProject("ops", "Ops", std::nullopt)},
                         {recoveryEntry("cy", "Cy", OrganizationRole::admin), recoveryEntry("di", "Di", OrganizationRole::custodian)},
                         std::nullopt, recoverySeeded, recoverySeeded));
        std::lock_guard guard(records_->lock);
        records_->lines = {
            {"personal", "personal", recoveryPersonalRoot}, {"project", "web", recoveryWebRoot}, {"project", "ops", recoveryOpsHere}};
        records_->recorded = {{"web", recoveryWebRoot}, {"ops", recoveryOpsRecorded}};
    }

    // Makes the window, shows it and waits until its model has been read; its X window id.
    std::string present() {
        window_.reset(SceneWindows::make("recovery-custody", Lang::en, nullptr, events_));
        EXPECT_TRUE(window_);
        content()->model().addObserver([this] { ++applied_; });
        window_->show();
        window_->raise();
        EXPECT_TRUE(testing::pumpUntil([&] { return testing::isFramed(*window_); }));
        EXPECT_TRUE(testing::pumpUntil([&] { return applied_ >= 1; }));
        testing::pumpFor(300ms);
        // This test's own window: one of an earlier test, or its alert, may bear the same title
        // until the server has let it go.
        const std::string id = std::to_string(window_->winId());
        const std::string shown = desktop.display.visibleWindows("^Recovery$");
        EXPECT_NE(shown.find(id), std::string::npos) << shown;
        desktop.display.xdotool({"windowactivate", "--sync", id});
        EXPECT_TRUE(testing::pumpUntil([&] { return window_->isActiveWindow(); }));
        testing::pumpFor(200ms);
        return id;
    }
    RecoveryWindowContent* content() { return window_->findChild<RecoveryWindowContent*>(); }
    template <class T>
    T* child(const char* name) {
        return window_->findChild<T*>(name);
    }
    template <class T>
    T* child(const std::string& name) {
        return window_->findChild<T*>(QString::fromStdString(name));
    }
    void clickOnX(QWidget& widget) {
        // The X server counts device pixels; Qt's global coordinates are scaled.
        const QPoint centre = (QPointF(widget.mapToGlobal(widget.rect().center())) * widget.devicePixelRatioF()).toPoint();
        // "--sync" waits for the pointer to move, so it must start somewhere else: an earlier test
        // may have left it on this very spot.
        desktop.display.xdotool({"mousemove", "0", "0"});
        desktop.display.xdotool({"mousemove", "--sync", std::to_string(centre.x()), std::to_string(centre.y())});
        desktop.display.xdotool({"click", "1"});
    }
    void shot(const std::string& name) {
        desktop.display.saveScreen("recovery-" + name + (suiteScale() == 2 ? "-2x" : ""), "VANTLE_WINDOW_SHOTS");
    }
    std::string headline() { return child<QLabel>("recovery-headline")->text().toStdString(); }

    testing::TemporaryHome home_;
    testing::ProtectedStateStandIn state_;
    ShellEvents events_;
    std::shared_ptr<RecoveryRecords> records_ = std::make_shared<RecoveryRecords>();
    std::shared_ptr<RecoveryOwnerAtTheWindow> owner_ = std::make_shared<RecoveryOwnerAtTheWindow>();
    std::shared_ptr<QtMainExecutor> executor_ = std::make_shared<QtMainExecutor>();
    std::vector<std::string> opened_;
    int applied_ = 0;
    bool withHelper_ = false;
    std::unique_ptr<QWidget> window_;
    static inline testing::ManagedXDesktop desktop{"vt-recovery-on-x"};
};

TEST_P(RecoveryWindowOnX, WithNoPhraseItCannotRecoverAndOffersToSetOneUp) {
    present();
    EXPECT_TRUE(window_->screen()->availableGeometry().contains(testing::drawnFrame(*window_)));
    EXPECT_EQ(headline(), "Recovery is not set up on this computer");
    auto* create = child<QPushButton>("exception-personal");
    ASSERT_TRUE(create);
    EXPECT_EQ(KeyboardAccess::withoutMark(create->text()), "Set up phrase");
    EXPECT_TRUE(create->isEnabled());
    auto* fromPhrase = child<QPushButton>("recovery-set-up-from-phrase");
    ASSERT_TRUE(fromPhrase);
    EXPECT_EQ(KeyboardAccess::withoutMark(fromPhrase->text()), QString::fromUtf8("Set up this computer from a Recovery Phrase\u2026"));
    EXPECT_FALSE(child<QToolButton>("recovery-all-projects")) << "no project, no group";
    shot("no-phrase");

    // Dark, as the desktop may ask.
    DesktopPalette::apply(ColorScheme::dark);
    testing::pumpFor(300ms);
    shot("no-phrase-dark");
    DesktopPalette::apply(ColorScheme::light);

    // Creating the phrase: the owner is asked with the domain named, the launcher refuses (no
    // helper in this bundle), the "Recovery" alert tells it, "OK" clears it, and the window has
    // been read again: a root recorded meanwhile now shows.
    {
        std::lock_guard guard(records_->lock);
        records_->lines = {{"personal", "personal", recoveryPersonalRoot}};
    }
    clickOnX(*create);
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(
        testing::pumpUntil([&] { return (alert = window_->findChild<QMessageBox*>("recovery-alert")) != nullptr && alert->isVisible(); }));
    {
        std::lock_guard guard(owner_->lock);
        ASSERT_EQ(owner_->reasons.size(), 1u);
        EXPECT_EQ(owner_->reasons[0],
                  PersonalRecoveryControlModel::reasonText(RecoveryIsolationPurpose::createPhrase, PhraseRootDomain::personal()));
    }
    EXPECT_EQ(alert->windowTitle(), "Recovery");
    // The launcher's own sentence, as it is.
    EXPECT_EQ(alert->text().toStdString(), RecoveryHelperLauncherError(RecoveryHelperLauncherError::Case::helperMissing).what());
    testing::pumpFor(200ms);
    shot("ceremony-failed");
    desktop.display.xdotool({"key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(testing::pumpUntil([&] { return window_->findChild<QMessageBox*>("recovery-alert") == nullptr; }));
    ASSERT_TRUE(testing::pumpUntil([&] { return headline() == "Your files are recoverable"; }));
    EXPECT_FALSE(child<QPushButton>("exception-personal"));
}

// A ceremony runs in the helper: while it runs the ceremony buttons are disabled; when the helper
// closes, the window shows the outcome and the state read afresh.
TEST_P(RecoveryWindowOnX, StartingACeremonyOpensTheHelperAndItsEndRefreshesTheWindow) {
    withHelper_ = true;
    std::ofstream(home_.path() / "recovery-helper-script") << "cancel wait\n";
    present();
    // The backup folders' record, read once when the section shows and again when a ceremony ends
    // (a setup writes it while the window stays open).
    auto reads = std::make_shared<std::atomic<int>>(0);
    auto health = RecoveryBackupHealthModel::make(
        {.load = [reads]() -> std::optional<RecoveryBackupFolders> {
             ++*reads;
             return std::nullopt;
         },
         .save = [](const RecoveryBackupFolders&) {},
         .domainOf = [](const std::filesystem::path&) -> std::optional<std::string> { return std::nullopt; },
         .now = [] { return std::int64_t{1700000000}; }},
        executor_);
    content()->attachBackupHealth(health);
    ASSERT_TRUE(testing::pumpUntil([&] { return health->hasChecked(); }));
    const int readsBefore = reads->load();
    auto* create = child<QPushButton>("exception-personal");
    ASSERT_TRUE(create);
    {
        std::lock_guard guard(records_->lock);
        records_->lines = {{"personal", "personal", recoveryPersonalRoot}};
    }
    clickOnX(*create);
    auto helperSays = [&](const std::string& line) {
        return testing::readText(home_.path() / "recovery-helper-log").find(line) != std::string::npos;
    };
    ASSERT_TRUE(testing::pumpUntil([&] { return helperSays("waiting") || window_->findChild<QMessageBox*>("recovery-alert"); }, 60s));
    if (auto* alert = window_->findChild<QMessageBox*>("recovery-alert")) {
        std::string all;
        for (QLabel* label : alert->findChildren<QLabel*>()) all += label->text().toStdString() + " | ";
        FAIL() << all;
    }
    ASSERT_TRUE(testing::pumpUntil(
        [&] { return child<QPushButton>("exception-personal") && !child<QPushButton>("exception-personal")->isEnabled(); }));
    EXPECT_FALSE(child<QPushButton>("recovery-backup")->isEnabled());
    EXPECT_TRUE(child<QPushButton>("recovery-set-up-from-phrase")->isEnabled());
    shot("ceremony-running");
    std::ofstream(home_.path() / "recovery-helper-continue") << "go\n";
    ASSERT_TRUE(testing::pumpUntil([&] { return child<QLabel>("recovery-ceremony-status") != nullptr; }, 60s));
    EXPECT_EQ(child<QLabel>("recovery-ceremony-status")->text().toStdString(), PersonalRecoveryControlModel::closedText);
    ASSERT_TRUE(testing::pumpUntil([&] { return headline() == "Your files are recoverable"; }));
    EXPECT_TRUE(child<QPushButton>("recovery-backup")->isEnabled());
    EXPECT_TRUE(testing::pumpUntil([&] { return reads->load() > readsBefore; })) << "the backup folders were not checked again";
}

// A helper that ends before its ceremony does (here it exits once started, as one cut off by its
// compositor does): the "Recovery" alert says what stopped, what that left and what to do, and
// not the channel's error.
TEST_P(RecoveryWindowOnX, AHelperThatEndsMidCeremonyLeavesThePersonsSentence) {
    withHelper_ = true;
    std::ofstream(home_.path() / "recovery-helper-script") << "exit\n";
    present();
    auto* create = child<QPushButton>("exception-personal");
    ASSERT_TRUE(create);
    clickOnX(*create);
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(testing::pumpUntil(
        [&] { return (alert = window_->findChild<QMessageBox*>("recovery-alert")) != nullptr && alert->isVisible(); }, 60s));
    EXPECT_EQ(alert->text().toStdString(), PersonalRecoveryControlModel::helperEndedText(RecoveryIsolationPurpose::createPhrase));
    EXPECT_EQ(alert->text().toStdString().find("frame"), std::string::npos);
    testing::pumpFor(300ms);
    shot("ceremony-helper-ended");
    desktop.display.xdotool({"key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(testing::pumpUntil([&] { return window_->findChild<QMessageBox*>("recovery-alert") == nullptr; }));
}

// After a setup the headline says personal recovery is set up and the backup folders' rows sit
// inside the window's scrolled page, after the backup's words and before Details, in that order
// for a screen reader too; after a restore the headline says this computer is not backed up until
// personal recovery is set up again.
TEST_P(RecoveryWindowOnX, TheBackupFoldersReadInsideThePageAfterASetupAndAfterARestore) {
    present();
    const std::string vaultId = "vault_" + std::string(32, 'a');
    const std::string disk = "volume|0f0e0d0c-0b0a-0908-0706-050403020100";
    const testing::TemporaryFolder drive("vt-recovery-window-backups");
    const RecoveryReplicaAdmission admission = backupFoldersOn(drive.path(), vaultId, disk);
    auto stored = std::make_shared<std::optional<RecoveryBackupFolders>>(
        RecoveryBackupFolders::measure(admission, vaultId, RecoveryVaultHead{1, "sha256:" + std::string(64, '1')}, 1700000000));
    auto restoredAt = std::make_shared<std::atomic<std::int64_t>>(0);
    auto health =
        RecoveryBackupHealthModel::make({.load = [stored] { return *stored; },
                                         .save = [stored](const RecoveryBackupFolders& record) { *stored = record; },
                                         .domainOf = [disk](const std::filesystem::path&) -> std::optional<std::string> { return disk; },
                                         .now = [] { return std::int64_t{1700086400}; },
                                         .restoredAt = [restoredAt]() -> std::optional<std::int64_t> {
                                             if (restoredAt->load() == 0) return std::nullopt;
                                             return restoredAt->load();
                                         }},
                                        executor_);
    content()->attachBackupHealth(health);
    ASSERT_TRUE(testing::pumpUntil([&] { return health->hasChecked(); }));
    testing::pumpFor(200ms);
    // The pages the rebuilds let go, deleted: processEvents outside a running loop leaves them,
    // and a lookup would find their controls before the live page's.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(headline(), "Personal recovery is set up: this computer's items are in 2 backup folders");

    auto* scroll = child<QScrollArea>("recovery-scroll");
    ASSERT_TRUE(scroll && scroll->widget());
    QWidget* section = child<QWidget>("recovery-backup-health");
    ASSERT_TRUE(section);
    EXPECT_TRUE(scroll->widget()->isAncestorOf(section)) << "the backup block lies outside the window's page";
    // The place among the page's children (the order a screen reader reads them in) of the one
    // that is or holds the named control.
    auto position = [&](const char* name) {
        const QObjectList& children = scroll->widget()->children();
        for (qsizetype i = 0; i < children.size(); ++i)
            if (children[i]->objectName() == QLatin1String(name) || children[i]->findChild<QObject*>(QLatin1String(name)))
                return static_cast<int>(i);
        return -1;
    };
    EXPECT_GE(position("recovery-backup-renewal"), 0);
    EXPECT_LT(position("recovery-backup-renewal"), position("recovery-backup-health"));
    EXPECT_LT(position("recovery-backup-health"), position("recovery-details")) << "the backup block reads after Details";
    int whole = 0;
    for (QLabel* row : section->findChildren<QLabel*>("backup-health-row")) whole += row->text().startsWith("The copy in ") ? 1 : 0;
    EXPECT_EQ(whole, 2);
    shot("after-setup");

    restoredAt->store(1700090000);
    health->check();
    const std::string restored = "This computer was restored from personal recovery on " + RecoveryBackupHealthModel::dateText(1700090000) +
                                 ". It is not backed up until personal recovery is set up again on it";
    ASSERT_TRUE(testing::pumpUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return headline() == restored;
    })) << headline();
    auto* page = child<QScrollArea>("recovery-scroll");
    ASSERT_TRUE(page && page->widget());
    EXPECT_TRUE(page->widget()->isAncestorOf(child<QWidget>("recovery-backup-health"))) << "the rebuilt page lost the backup block";
    testing::pumpFor(200ms);
    shot("after-restore");
}

// One copy with a snapshot that has a second name on its drive (a hard link) and one whose setup
// stopped before its descriptor: both need the person, the headline counts both, and each row
// says what is true and what to do.
TEST_P(RecoveryWindowOnX, AHardLinkedCopyAndAHalfCopyEachSayWhatToDo) {
    present();
    const std::string vaultId = "vault_" + std::string(32, 'a');
    const std::string disk = "volume|0f0e0d0c-0b0a-0908-0706-050403020100";
    const testing::TemporaryFolder drive("vt-recovery-window-faults");
    const RecoveryReplicaAdmission admission = backupFoldersOn(drive.path(), vaultId, disk);
    auto stored = std::make_shared<std::optional<RecoveryBackupFolders>>(
        RecoveryBackupFolders::measure(admission, vaultId, RecoveryVaultHead{1, "sha256:" + std::string(64, '1')}, 1700000000));
    const std::filesystem::path linkedA = drive.path() / "Backup A" / "snapshots" / ("1--" + std::string(64, 'c') + ".vtvault");
    std::filesystem::create_hard_link(linkedA, drive.path() / "snapshot-dedup");
    std::filesystem::remove(drive.path() / "Backup B" / "vault.json");
    auto health =
        RecoveryBackupHealthModel::make({.load = [stored] { return *stored; },
                                         .save = [stored](const RecoveryBackupFolders& record) { *stored = record; },
                                         .domainOf = [disk](const std::filesystem::path&) -> std::optional<std::string> { return disk; },
                                         .now = [] { return std::int64_t{1700086400}; }},
                                        executor_);
    content()->attachBackupHealth(health);
    ASSERT_TRUE(testing::pumpUntil([&] { return health->hasChecked(); }));
    testing::pumpFor(200ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(headline(), "Personal recovery is set up: this computer's items are in 2 backup folders; both need you");
    QWidget* section = child<QWidget>("recovery-backup-health");
    ASSERT_TRUE(section);
    QStringList attention;
    for (QLabel* row : section->findChildren<QLabel*>("backup-health-attention")) attention << row->text();
    ASSERT_EQ(attention.size(), 2) << attention.join(" | ").toStdString();
    const std::string a = "\u201C" + (drive.path() / "Backup A").string() + "\u201D";
    const std::string b = "\u201C" + (drive.path() / "Backup B").string() + "\u201D";
    EXPECT_TRUE(attention.contains(QString::fromStdString(
        "The copy in " + a + " cannot be restored while \u201Csnapshots/1--" + std::string(64, 'c') +
        ".vtvault\u201D has a second name on this drive (a hard link): remove the other name, or copy the folder with \u201Ccp -r\u201D "
        "and put the copy in its place; the copy is then whole.")))
        << attention.join(" | ").toStdString();
    EXPECT_TRUE(attention.contains(QString::fromStdString(
        "The copy in " + b +
        " is incomplete: the folder is there, but the backup's \u201Cvault.json\u201D is not. Set up personal recovery again to "
        "write two new copies.")))
        << attention.join(" | ").toStdString();
    child<QScrollArea>("recovery-scroll")->ensureWidgetVisible(section);
    testing::pumpFor(200ms);
    shot("hard-link-half-copy");
}

// The window is read again while the person has the backup menu open (a refresh that lands just
// after the window shows): the menu stays under their hand and the window takes the new state once
// it closes. Opened from the keyboard, it stands at its first entry. The button's menu runs its own event loop, so the steps run from a
// timer inside it.
TEST_P(RecoveryWindowOnX, ARefreshWhileTheBackupMenuIsOpenWaitsForItToClose) {
    present();
    auto* backup = child<QPushButton>("recovery-backup");
    ASSERT_TRUE(backup && backup->menu());
    const QPointer<QMenu> menu = backup->menu();
    const qsizetype mark = backup->text().indexOf('&');
    ASSERT_GE(mark, 0) << "the backup button has no letter";
    const char letter = static_cast<char>(backup->text().at(mark + 1).toLower().unicode());

    int stage = 0;
    int before = 0;
    bool menuKept = false;
    bool sameButton = false;
    bool openedAtFirst = false;
    bool lettered = true;
    std::string headlineWhileOpen;
    QElapsedTimer sinceApplied;
    QTimer steps;
    steps.setInterval(20);
    QObject::connect(&steps, &QTimer::timeout, [&] {
        if (stage == 0 && menu && menu->isVisible()) {
            // Opened from the keyboard, it stands at its first entry, and every entry has its letter.
            openedAtFirst = !menu->actions().isEmpty() && menu->activeAction() == menu->actions().first();
            for (const QAction* action : menu->actions()) lettered = lettered && action->text().contains('&');
            shot("backup-menu-open");
            {
                std::lock_guard guard(records_->lock);
                records_->lines = {{"personal", "personal", recoveryPersonalRoot}};
            }
            before = applied_;
            content()->model().refresh();
            stage = 1;
        } else if (stage == 1 && applied_ > before) {
            sinceApplied.start();
            stage = 2;
        } else if (stage == 2 && sinceApplied.elapsed() > 200) {
            menuKept = menu && menu->isVisible();
            sameButton = child<QPushButton>("recovery-backup") == backup;
            headlineWhileOpen = headline();
            stage = 3;
            if (menuKept) desktop.display.xdotool({"key", "--clearmodifiers", "Escape"});
        }
    });
    steps.start();
    desktop.display.xdotool({"key", "--clearmodifiers", std::string("alt+") + letter});
    ASSERT_TRUE(testing::pumpUntil([&] { return stage == 3; }, 30s)) << "stage " << stage;
    EXPECT_TRUE(openedAtFirst) << "the menu opened with no entry highlighted";
    EXPECT_TRUE(lettered) << "an entry of the menu has no letter";
    EXPECT_TRUE(menuKept) << "the refresh closed the open menu";
    EXPECT_TRUE(sameButton);
    EXPECT_EQ(headlineWhileOpen, "Recovery is not set up on this computer");
    EXPECT_TRUE(testing::pumpUntil([&] { return !menu || !menu->isVisible(); }));
    EXPECT_TRUE(testing::pumpUntil([&] { return headline() == "Your files are recoverable"; }));
}

TEST_P(RecoveryWindowOnX, TwoProjectsInTwoOrganizationsTheMismatchAndTheRecordSheet) {
    seedTwoOrganizations();
    present();
    EXPECT_EQ(headline(), "1 thing needs you");
    auto* mismatch = child<QPushButton>("exception-project:ops");
    ASSERT_TRUE(mismatch);
    EXPECT_EQ(KeyboardAccess::withoutMark(mismatch->text()), "Phrase mismatch");
    EXPECT_FALSE(child<QPushButton>("recovery-set-up-from-phrase")) << "every domain holds a root";

    // The all-projects group and Details, opened by keys: two sections with their projects.
    auto* all = child<QToolButton>("recovery-all-projects");
    ASSERT_TRUE(all);
    EXPECT_EQ(KeyboardAccess::withoutMark(all->text()), "All projects (2)");
    all->setFocus();
    desktop.display.xdotool({"key", "--clearmodifiers", "space"});
    ASSERT_TRUE(
        testing::pumpUntil([&] { return child<QLabel>("status-project:web") && child<QLabel>("status-project:web")->isVisible(); }));
    EXPECT_EQ(child<QLabel>("status-project:web")->text(), "Ready");
    EXPECT_EQ(child<QLabel>("status-project:ops")->text(), "Phrase mismatch");
    child<QToolButton>("recovery-details")->click();
    testing::pumpFor(300ms);
    shot("two-organizations");
    auto* scroll = window_->findChild<QScrollArea*>("recovery-scroll");
    ASSERT_TRUE(scroll);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    testing::pumpFor(200ms);
    shot("two-organizations-details");

    // Every control is reached by Tab, and each mark stands for one control.
    testing::expectMnemonicsOnePerLetter(*window_);
    const std::vector<QWidget*> reached = testing::tabFrom(child<QToolButton>("recovery-all-projects"), 16);
    for (const char* name :
         {"exception-project:ops", "recovery-protected-files", "recovery-organizations", "recovery-backup", "recovery-details"})
        EXPECT_NE(std::find(reached.begin(), reached.end(), child<QWidget>(name)), reached.end()) << name;

    // The mismatch sheet: both codes, "Done" by Return.
    clickOnX(*child<QPushButton>("exception-project:ops"));
    ASSERT_TRUE(testing::pumpUntil([&] { return content()->openSheet() != nullptr && content()->openSheet()->isVisible(); }));
    QDialog* sheet = content()->openSheet();
    EXPECT_EQ(sheet->objectName(), "mismatch-sheet");
    EXPECT_EQ(sheet->findChild<QLabel*>("mismatch-local-code")->text().toStdString(),
              "On this computer  " + *RecoveryCheckCode::code(recoveryOpsHere));
    EXPECT_EQ(sheet->findChild<QLabel*>("mismatch-expected-code")->text().toStdString(),
              "Recorded by custodians  " + *RecoveryCheckCode::code(recoveryOpsRecorded));
    testing::pumpFor(300ms);
    shot("mismatch-sheet");
    desktop.display.xdotool({"key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(testing::pumpUntil([&] { return content()->openSheet() == nullptr; }));

    // Without the personal root and the web root the record-phrase sheet offers both.
    {
        std::lock_guard guard(records_->lock);
        records_->lines = {{"project", "ops", recoveryOpsHere}};
    }
    content()->model().refresh();
    ASSERT_TRUE(testing::pumpUntil([&] { return child<QPushButton>("recovery-set-up-from-phrase") != nullptr; }));
    testing::pumpFor(200ms);
    clickOnX(*child<QPushButton>("recovery-set-up-from-phrase"));
    ASSERT_TRUE(testing::pumpUntil([&] { return content()->openSheet() != nullptr && content()->openSheet()->isVisible(); }));
    auto* record = dynamic_cast<RecordPhraseSheet*>(content()->openSheet());
    ASSERT_TRUE(record);
    auto* picker = record->findChild<QComboBox*>("record-phrase-picker");
    ASSERT_TRUE(picker);
    ASSERT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->itemText(0), "Your Recovery Phrase");
    EXPECT_EQ(picker->itemText(1), "Web");
    EXPECT_EQ(record->chosen()->id(), "personal");
    EXPECT_TRUE(record->findChild<QPushButton*>("record-phrase-enter")->isEnabled());
    // The choice opened on the X server shows both domains; Escape closes only the list.
    clickOnX(*picker);
    ASSERT_TRUE(testing::pumpUntil([&] { return picker->view()->isVisible(); }));
    testing::pumpFor(300ms);
    shot("record-sheet-choice");
    desktop.display.xdotool({"key", "--clearmodifiers", "Escape"});
    ASSERT_TRUE(testing::pumpUntil([&] { return !picker->view()->isVisible(); }));
    EXPECT_EQ(content()->openSheet(), record);
    picker->setCurrentIndex(1);
    EXPECT_EQ(record->chosen()->id(), "project:web");
    testing::pumpFor(300ms);
    shot("record-sheet");
    desktop.display.xdotool({"key", "--clearmodifiers", "Escape"});
    ASSERT_TRUE(testing::pumpUntil([&] { return content()->openSheet() == nullptr; }));

    // "Organizations…" opens that window with no organization selected.
    clickOnX(*child<QPushButton>("recovery-organizations"));
    ASSERT_TRUE(testing::pumpUntil([&] { return !opened_.empty(); }));
    EXPECT_EQ(opened_.back(), "organization-admin");
}

// Details say what a restore brings back, what stays behind and why, and name the credentials
// stored here that stay behind; a store that cannot say is told as such, never as "none".
TEST_P(RecoveryWindowOnX, DetailsSayWhatARestoreBringsBackAndNameTheStoredOnesThatStayBehind) {
    auto stored = std::make_shared<std::atomic<bool>>(true);
    const std::vector<std::string> held = {"vt:release-signing", "vt:npm-publish-token", "vt:cloudflare-api-token"};
    auto reach = RecoveryRestoreReachModel::make(
        [stored, held] {
            if (!*stored) throw std::runtime_error("the item store is not available");
            return held;
        },
        executor_);
    present();
    content()->attachRestoreReach(reach);
    child<QToolButton>("recovery-details")->click();
    const std::string named = *RecoveryRestoreReach::storedLeftBehindSentence(held);
    auto shown = [&](const char* name) {
        QLabel* label = child<QLabel>(name);
        return label != nullptr && label->isVisible() ? label->text().toStdString() : std::string();
    };
    ASSERT_TRUE(testing::pumpUntil([&] { return shown("recovery-restore-stored-behind") == named; }))
        << shown("recovery-restore-stored-behind");
    EXPECT_EQ(named,
              "Stored on this computer and not in the backup, so a restore will not bring them back: the Cloudflare API token and npm "
              "publish token.");
    EXPECT_EQ(shown("recovery-restore-brings-back"), RecoveryRestoreReach::comesBackSentence());
    EXPECT_EQ(shown("recovery-restore-stays-behind"), RecoveryRestoreReach::staysBehindSentence());
    // Scrolled to the end once the page's layout has settled.
    testing::pumpFor(300ms);
    for (auto* scroll : window_->findChildren<QScrollArea*>("recovery-scroll"))
        if (scroll->isVisible()) scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    testing::pumpFor(300ms);
    shot("details-restore-reach");

    // Asked again when the window is shown: the store now cannot say.
    *stored = false;
    window_->hide();
    window_->show();
    ASSERT_TRUE(testing::pumpUntil([&] {
        return shown("recovery-restore-stored-behind") == std::string(RecoveryRestoreReachModel::unknownSentence);
    })) << shown("recovery-restore-stored-behind");
}

INSTANTIATE_TEST_SUITE_P(At1x, RecoveryWindowOnX, ::testing::Values(1));
INSTANTIATE_TEST_SUITE_P(At2x, RecoveryWindowOnX, ::testing::Values(2));

}  // namespace
}  // namespace vantle
