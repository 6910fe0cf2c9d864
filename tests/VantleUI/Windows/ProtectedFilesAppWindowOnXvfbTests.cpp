// The Protected Files window as the app makes it (its models from AppGraph::protectedFiles, shown
// through the "protected-files" scene), for real on a private Xvfb with openbox: this computer's
// own stores below a temporary home and the protected-state stand-in, the real archive engine, the
// system's safeguard facts, Qt's thread pool. Only the file dialogs, the device owner and (for the
// held and failed runs) the job's progress reports are stood in for: the progress reports pass
// through a wrapper of Qt's own jobs that can hold the running job at a file boundary, or make it
// fail there.
//
// With VANTLE_WINDOW_SHOTS naming a folder, the screen at each step is saved there as
// protected-app-<step>-<scheme>-<scale>x.png: in the palette VANTLE_SHOTS_SCHEME names (dark or
// light) and, with VANTLE_SHOTS_SCALE=2, at twice the scale on a screen twice as large.

#include "Vantle/App/AppGraph.h"
#include "Vantle/Recovery/Phrase/PhraseRootReplacement.h"
#include "Vantle/Recovery/Phrase/PhraseRootStore.h"
#include "Vantle/Recovery/Phrase/ProjectRecipientRoster.h"
#include "Vantle/ProtectedFiles/ProtectedFilesModel.h"
#include "Vantle/ProtectedFiles/ProtectedFilesSystem.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantleRecoveryProtocol/RecipientKey.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"
#include "VantleUI/Palette/DesktopPalette.h"
#include "VantleUI/Shell/QtMainExecutor.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/Windows/ProtectedFilesView.h"
#include "VantleUI/Windows/SceneWindows.h"
#include "support/FileContents.h"
#include "support/DiagnosticsFixtures.h"
#include "support/GroupFixtures.h"
#include "support/ManagedXDesktop.h"
#include "support/ProtectedStateFixture.h"
#include "support/RecoveryLaunchFixture.h"
#include "support/TemporaryFolder.h"
#include "support/ArchiveWorkBase.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readText;

// Qt's jobs. Once armed, the first report posted from a job's thread after `pass` others is let
// through to the main loop and then its thread is held there until released: the engine reports
// after each file, so the job stops at a file boundary. Released with `fail`, the report throws,
// as a disk that went away mid-way would.
class ProgressHeldJobs final : public ProtectedFilesJobs {
public:
    void runInBackground(std::function<void()> work) override { qt_->runInBackground(std::move(work)); }
    void postToMain(std::function<void()> work) override {
        qt_->postToMain(std::move(work));
        if (std::this_thread::get_id() == main_) return;
        std::unique_lock guard(lock_);
        if (!armed_) return;
        if (pass_ > 0) {
            --pass_;
            return;
        }
        armed_ = false;
        held_ = true;
        changed_.notify_all();
        changed_.wait(guard, [&] { return !held_; });
        if (fail_) {
            fail_ = false;
            throw std::runtime_error("The disk holding the folder went away.");
        }
    }
    void arm(int pass) {
        std::lock_guard guard(lock_);
        armed_ = true;
        pass_ = pass;
    }
    bool held() {
        std::lock_guard guard(lock_);
        return held_;
    }
    void release(bool fail = false) {
        std::lock_guard guard(lock_);
        fail_ = fail;
        held_ = false;
        changed_.notify_all();
    }

private:
    std::shared_ptr<ProtectedFilesJobs> qt_ = makeQtProtectedFilesJobs();
    std::thread::id main_ = std::this_thread::get_id();
    std::mutex lock_;
    std::condition_variable changed_;
    bool armed_ = false;
    int pass_ = 0;
    bool held_ = false;
    bool fail_ = false;
};

// The device owner says yes. With `holdTheJob`, the job that follows is held at its first report:
// the answer itself is one post, the job's reports come after it.
class ConsentingOwner final : public DeviceAuthenticationEvaluating {
public:
    explicit ConsentingOwner(std::shared_ptr<ProgressHeldJobs> jobs) : jobs_(std::move(jobs)) {}
    void evaluateDeviceOwner(const std::string& reason) override {
        std::lock_guard guard(lock);
        reasons.push_back(reason);
        if (holdTheJob.exchange(false)) jobs_->arm(1);
    }
    std::atomic<bool> holdTheJob{false};
    std::mutex lock;
    std::vector<std::string> reasons;

private:
    std::shared_ptr<ProgressHeldJobs> jobs_;
};

class ChosenItems final : public ProtectedFilesChoosers {
public:
    std::optional<fs::path> chooseFolder(const std::string&, const std::string&) override { return folder; }
    std::optional<fs::path> chooseArchive(const std::string&, const std::string&, const std::vector<std::string>&) override {
        return archive;
    }
    std::optional<fs::path> folder, archive;
};

void writeSampleFolder(const fs::path& folder, int files, std::size_t bytesEach) {
    fs::create_directories(folder);
    for (int i = 0; i < files; ++i) {
        std::ofstream out(folder / ("part-" + std::to_string(i) + ".bin"), std::ios::binary);
        const std::string block(1 << 20, static_cast<char>('a' + i % 26));
        for (std::size_t left = bytesEach; left > 0;) {
            const std::size_t now = std::min(left, block.size());
            out.write(block.data(), static_cast<std::streamsize>(now));
            left -= now;
        }
    }
    std::ofstream(folder / "readme.txt") << "notes";
}

std::set<std::string> entriesOf(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

class ProtectedFilesAppWindowOnX : public ::testing::Test {
protected:
    // The look the screenshots are taken in; the tests' own checks hold in each.
    static bool shotsAt2x() { return qEnvironmentVariable("VANTLE_SHOTS_SCALE") == QLatin1String("2"); }
    static bool shotsDark() { return qEnvironmentVariable("VANTLE_SHOTS_SCHEME") == QLatin1String("dark"); }
    static void SetUpTestSuite() {
        if (shotsAt2x())
            (void)desktop.start("2732x1536x24", "ProtectedFilesAppWindowOnXvfbTests", [] { ::setenv("QT_SCALE_FACTOR", "2", 1); });
        else
            (void)desktop.start("1366x768x24", "ProtectedFilesAppWindowOnXvfbTests");
    }
    static void TearDownTestSuite() { desktop.stop(); }
    void SetUp() override {
        if (!desktop.running()) GTEST_SKIP() << "needs Xvfb, xdotool, xprop and openbox (scripts/install-deps)";
        DesktopPalette::apply(shotsDark() ? ColorScheme::dark : ColorScheme::light);
        SceneWindows::setProtectedFilesContent([this](QWidget* parent) -> QWidget* {
            AppGraph::ProtectedFiles models = AppGraph::protectedFiles(
                owner_, std::make_shared<QtMainExecutor>(),
                [this] {
                    // As the app's: a phrase the helper records goes into the phrase root store.
                    auto launcher = RecoveryHelperLauncher::make(withHelper_ ? testing::standInBundle() : home_.path() / "Missing.app");
                    launcher->setPhraseRootStore([](const PhraseRootDomain& domain, const SecretBytes& root) {
                        PhraseRootStore().create(root.exposedView(), domain);
                    });
                    launcher->setPhraseRootReplacer(PhraseRootReplacement::replaceHeldRootOnThisComputer);
                    return launcher;
                },
                jobs_, chosen_);
            return new ProtectedFilesView(std::move(models.model), std::move(models.phraseCeremony), nullptr, parent);
        });
    }
    void TearDown() override {
        jobs_->release();
        window_.reset();
        SceneWindows::setProtectedFilesContent({});
        DesktopPalette::apply(ColorScheme::light);
    }

    void present() {
        window_.reset(SceneWindows::make("protected-files", Lang::en, nullptr, events_));
        ASSERT_TRUE(window_);
        window_->show();
        view_ = window_->findChild<ProtectedFilesView*>();
        ASSERT_NE(view_, nullptr);
        // The window's first read of this computer's custody.
        ASSERT_TRUE(testing::pumpUntil([&] { return ready_(); }));
    }
    ProtectedFilesModel& model() { return *view_->model(); }
    template <class T>
    T* sheetChild(const char* name) {
        return view_->sheet()->findChild<T*>(name);
    }
    std::string sheetText(const char* name) {
        auto* label = sheetChild<QLabel>(name);
        return label ? label->text().toStdString() : std::string("<none>");
    }
    bool inStage(ProtectedFilesStage::Case kind) { return model().stage().kind == kind; }
    // The person clicks with the pointer, through X.
    void clickOnX(QWidget& widget) {
        // A sheet just opened is placed by the window manager first.
        ASSERT_TRUE(testing::pumpUntil([&] { return widget.isVisible() && widget.isEnabled(); }));
        testing::pumpFor(400ms);
        // The X server counts device pixels; Qt's global coordinates are scaled.
        const QPoint centre = (QPointF(widget.mapToGlobal(widget.rect().center())) * widget.devicePixelRatioF()).toPoint();
        // A synchronous move to where the pointer already is would wait for ever: away first.
        desktop.display.xdotool({"mousemove", "0", "0"});
        desktop.display.xdotool({"mousemove", "--sync", std::to_string(centre.x()), std::to_string(centre.y())});
        desktop.display.xdotool({"click", "1"});
    }
    QMessageBox* alert() {
        auto* box = view_->findChild<QMessageBox*>("protected-files-alert");
        return box && box->isVisible() ? box : nullptr;
    }
    // Every wrapping text of the sheet has the lines its width needs.
    void expectNoTextCutShort() {
        testing::pumpFor(200ms);
        for (QLabel* label : view_->sheet()->findChildren<QLabel*>())
            if (label->isVisible() && label->wordWrap()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->objectName().toStdString();
            }
    }
    void shot(const std::string& name) {
        testing::pumpFor(300ms);
        desktop.display.saveScreen("protected-app-" + name + (shotsDark() ? "-dark" : "-light") + (shotsAt2x() ? "-2x" : "-1x"),
                                   "VANTLE_WINDOW_SHOTS");
    }
    void dismissAlert() {
        ASSERT_TRUE(testing::pumpUntil([&] { return alert() != nullptr; }));
        alert()->accept();
        ASSERT_TRUE(testing::pumpUntil([&] { return !model().failure() && !alert(); }));
    }
    void encryptChosenFolder(const fs::path& folder) {
        chosen_->folder = folder;
        window_->findChild<QPushButton*>("encrypt-folder")->click();
        ASSERT_TRUE(testing::pumpUntil([&] { return inStage(ProtectedFilesStage::Case::confirmEncryption); }, 30s));
    }
    void decryptChosenArchive(const fs::path& archive) {
        chosen_->archive = archive;
        window_->findChild<QPushButton*>("decrypt-archive")->click();
        ASSERT_TRUE(testing::pumpUntil([&] { return !inStage(ProtectedFilesStage::Case::working); }, 30s));
    }

    testing::TemporaryHome home_;
    testing::ProtectedStateStandIn state_;
    // The safeguards refuse system trees such as /tmp: the folders live in the build tree.
    testing::TemporaryFolder work_{"vt-protected-app", testing::archiveWorkBase()};
    std::shared_ptr<ProgressHeldJobs> jobs_ = std::make_shared<ProgressHeldJobs>();
    std::shared_ptr<ConsentingOwner> owner_ = std::make_shared<ConsentingOwner>(jobs_);
    std::shared_ptr<ChosenItems> chosen_ = std::make_shared<ChosenItems>();
    std::function<bool()> ready_ = [] { return true; };
    bool withHelper_ = false;
    ShellEvents events_;
    std::unique_ptr<QWidget> window_;
    ProtectedFilesView* view_ = nullptr;
    static inline testing::ManagedXDesktop desktop{"vt-protected-app-on-x"};
};

// The whole road of a 200 MiB folder: the entry screen, its preview (the name chosen beside it,
// size, who can open it), the job held part-way with the bytes done so far and no archive under
// its name yet, the result, the restore beside it, and the alert for a refused location.
TEST_F(ProtectedFilesAppWindowOnX, EncryptsA200MiBFolderShowingProgressThenRestoresItBeside) {
    PhraseRootStore().create(Bytes(32, 0x2a), PhraseRootDomain::personal());
    const fs::path folder = work_.path() / "Project Notes";
    writeSampleFolder(folder, 20, 10u << 20);
    ready_ = [&] { return !model().availableDomains().empty(); };
    present();
    EXPECT_FALSE(window_->findChild<QLabel*>("no-phrase-notice")->isVisible());
    shot("entry");

    encryptChosenFolder(folder);
    EXPECT_EQ(sheetText("preview-contents"), "21 files, 209.7 MB");
    EXPECT_EQ(sheetText("preview-destination"), "Project Notes.vtarchive");
    EXPECT_EQ(sheetText("preview-openable"), "this computer");
    shot("preview");

    owner_->holdTheJob = true;
    auto* protect = sheetChild<QPushButton>("sheet-protect");
    ASSERT_TRUE(protect && protect->isEnabled());
    clickOnX(*protect);
    ASSERT_TRUE(testing::pumpUntil([&] { return jobs_->held() && model().completedBytes() > 0; }, 60s));
    ASSERT_TRUE(testing::pumpUntil([&] { return sheetText("sheet-bytes") != "0 bytes"; }));
    EXPECT_EQ(sheetText("sheet-title"), "Encrypting\u2026");
    EXPECT_LT(model().completedBytes(), std::int64_t{200} << 20) << "held part-way";
    EXPECT_FALSE(window_->findChild<QPushButton*>("encrypt-folder")->isEnabled());
    EXPECT_FALSE(window_->findChild<QPushButton*>("decrypt-archive")->isEnabled());
    EXPECT_FALSE(fs::exists(work_.path() / "Project Notes.vtarchive")) << "built under a hidden name until it is whole";
    shot("progress");
    jobs_->release();
    ASSERT_TRUE(testing::pumpUntil([&] { return inStage(ProtectedFilesStage::Case::finished); }, 120s));
    EXPECT_EQ(sheetText("finished-location"), "Project Notes.vtarchive");
    EXPECT_EQ(entriesOf(work_.path()), (std::set<std::string>{"Project Notes", "Project Notes.vtarchive"}));
    {
        std::lock_guard guard(owner_->lock);
        EXPECT_EQ(owner_->reasons.back(), "Encrypt Project Notes with your Personal Recovery Phrase.");
    }
    shot("result");
    sheetChild<QPushButton>("sheet-done")->click();
    ASSERT_TRUE(testing::pumpUntil([&] { return !view_->sheet()->isVisible(); }));

    decryptChosenArchive(work_.path() / "Project Notes.vtarchive");
    ASSERT_TRUE(inStage(ProtectedFilesStage::Case::confirmDecryption));
    EXPECT_EQ(sheetText("preview-opens-with"), "Personal");
    EXPECT_EQ(sheetText("preview-restore-to"), "Project Notes 2");
    clickOnX(*sheetChild<QPushButton>("sheet-restore"));
    ASSERT_TRUE(testing::pumpUntil([&] { return inStage(ProtectedFilesStage::Case::finished); }, 120s));
    EXPECT_EQ(model().stage().text, "Restored");
    EXPECT_EQ(readText(work_.path() / "Project Notes 2" / "part-7.bin"), readText(folder / "part-7.bin"));
    EXPECT_EQ(readText(work_.path() / "Project Notes 2" / "readme.txt"), "notes");
    shot("restored");
    sheetChild<QPushButton>("sheet-done")->click();
    ASSERT_TRUE(testing::pumpUntil([&] { return !view_->sheet()->isVisible(); }));

    chosen_->folder = fs::path("/etc");
    window_->findChild<QPushButton*>("encrypt-folder")->click();
    ASSERT_TRUE(testing::pumpUntil([&] { return alert() != nullptr; }, 30s));
    EXPECT_EQ(alert()->text().toStdString(), "That location is protected. Choose a normal data folder.");
    EXPECT_FALSE(window_->findChild<QPushButton*>("failure-details-toggle")->isVisible()) << "a refusal has no cause";
    shot("refused-location");
    dismissAlert();
}

// The free-space check on a small file system the test mounts (64 MiB, 17 MiB used): a folder
// needs its size, a twentieth more and 32 MiB to spare, so 16 MiB is refused in the one alert
// before anything is written, while 1 MiB beside it previews.
TEST_F(ProtectedFilesAppWindowOnX, TooLittleFreeSpaceIsRefusedBeforeAnythingIsWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const fs::path small = work_.path() / "small";
    fs::create_directory(small);
    auto mount = [](std::vector<std::string> arguments) {
        ChildProcessOptions options;
        options.executable = arguments.front();
        options.arguments.assign(arguments.begin() + 1, arguments.end());
        options.environment = {"PATH=/usr/bin:/bin"};
        const auto result = ChildProcess::run(options, {}, std::chrono::seconds(30));
        return result.status.exited && result.status.code == 0;
    };
    if (!mount({"/bin/mount", "-t", "tmpfs", "-o", "size=64m,mode=0700", "tmpfs", small.string()}))
        GTEST_SKIP() << "could not mount a tmpfs here";
    struct Unmount {
        std::function<bool(std::vector<std::string>)> run;
        fs::path at;
        ~Unmount() { run({"/bin/umount", at.string()}); }
    } unmount{mount, small};
    PhraseRootStore().create(Bytes(32, 0x2a), PhraseRootDomain::personal());
    writeSampleFolder(small / "Recordings", 1, 16u << 20);
    writeSampleFolder(small / "Letters", 1, 1u << 20);
    ready_ = [&] { return !model().availableDomains().empty(); };
    present();

    chosen_->folder = small / "Recordings";
    window_->findChild<QPushButton*>("encrypt-folder")->click();
    ASSERT_TRUE(testing::pumpUntil([&] { return alert() != nullptr; }, 30s));
    EXPECT_EQ(alert()->text().toStdString(), "There is not enough free space to finish safely.");
    EXPECT_TRUE(inStage(ProtectedFilesStage::Case::idle));
    shot("no-space");
    dismissAlert();
    EXPECT_EQ(entriesOf(small), (std::set<std::string>{"Letters", "Recordings"}));

    encryptChosenFolder(small / "Letters");
    EXPECT_EQ(sheetText("preview-destination"), "Letters.vtarchive");
    sheetChild<QPushButton>("sheet-cancel")->click();
    ASSERT_TRUE(testing::pumpUntil([&] { return inStage(ProtectedFilesStage::Case::idle); }));
}

// A project archive: while someone was added to the project's recipients and nobody agreed to the
// new list, "Protect" stays disabled and the operation itself refuses, writing nothing; once the
// list is confirmed the archive is made, and the added recipient opens it with their own key.
TEST_F(ProtectedFilesAppWindowOnX, AProjectArchiveWaitsForAnAgreedRecipientListThenOpensWithARecipientsKey) {
    const BridgeDate when = std::chrono::system_clock::now();
    SecretGroup group = testing::groupOf("grp_team", "team", "Team",
                                         testing::equalPartyOfOneDevice("me", "Me", "devkey_00000000000000000000000000000001", when),
                                         testing::equalPartyOfOneDevice("ann", "Ann", "devkey_00000000000000000000000000000002", when));
    group.formation = Formation::dualPartyEqual;
    group.createdAt = when;
    group.updatedAt = when;
    GroupRegistry().upsert(group);
    PhraseRootStore().create(Bytes(32, 0x07), PhraseRootDomain("team"));
    const Bytes annRoot(32, 0x09);
    const RecipientPublicKey annKey = RecipientKeyCrypto::publicKey(ByteView(annRoot));
    ProjectRecipient ann;
    ann.displayName = "Ann";
    ann.publicKey = Base64URL::encode(annKey.x963Representation());
    ann.recipientKeyId = annKey.keyId();
    ann.addedAt = when;
    ProjectRecipientRosterStore().add(ann, "team", when);
    const fs::path folder = work_.path() / "Budget";
    writeSampleFolder(folder, 2, 1u << 20);
    ready_ = [&] { return model().encryptionDomain() == PhraseRootDomain("team"); };
    present();

    encryptChosenFolder(folder);
    EXPECT_EQ(model().stage().encryption->domain, PhraseRootDomain("team"));
    EXPECT_EQ(sheetText("preview-openable"), "this computer and Ann");
    EXPECT_EQ(sheetText("roster-warning"),
              "Who can open these archives has changed since it was last confirmed. Review and confirm the recipients on this "
              "project before encrypting.");
    EXPECT_FALSE(sheetChild<QPushButton>("sheet-protect")->isEnabled());
    expectNoTextCutShort();
    shot("project-unagreed");
    // Past the window's disabled button, the operation refuses too.
    model().confirmEncryption();
    ASSERT_TRUE(testing::pumpUntil([&] { return model().failure().has_value(); }, 30s));
    EXPECT_EQ(model().failure()->sentence.rfind("Who can open team archives has changed since it was last confirmed (added Ann)", 0), 0U);
    dismissAlert();
    EXPECT_EQ(entriesOf(work_.path()), (std::set<std::string>{"Budget"}));

    ProjectRecipientRosterStore().confirm({ann.recipientKeyId}, "team", std::chrono::system_clock::now());
    encryptChosenFolder(folder);
    if (auto* warning = sheetChild<QLabel>("roster-warning")) {
        EXPECT_EQ(warning->text().toStdString().rfind("Who can open", 0), std::string::npos);
    }
    auto* protect = sheetChild<QPushButton>("sheet-protect");
    ASSERT_TRUE(protect && protect->isEnabled());
    clickOnX(*protect);
    ASSERT_TRUE(testing::pumpUntil([&] { return inStage(ProtectedFilesStage::Case::finished); }, 60s));
    shot("project-encrypted");

    PhraseFolderArchive engine;
    engine.decrypt(work_.path() / "Budget.vtarchive", work_.path() / "Ann's copy", PhraseRootDomain("team"), ByteView(annRoot));
    EXPECT_EQ(readText(work_.path() / "Ann's copy" / "part-1.bin"), readText(folder / "part-1.bin"));
}

// A running job cannot be cancelled; a job that fails mid-way (here its progress report throws
// between two files, as a vanished disk would make a read fail) leaves nothing behind: neither the
// archive nor the restored folder, under their names or under the hidden names they were built
// under. The failure is the one alert, its cause under "Details".
TEST_F(ProtectedFilesAppWindowOnX, AJobThatFailsMidWayLeavesNeitherAPartialArchiveNorAPartialFolder) {
    PhraseRootStore().create(Bytes(32, 0x2a), PhraseRootDomain::personal());
    const fs::path folder = work_.path() / "Photos";
    writeSampleFolder(folder, 6, 4u << 20);
    ready_ = [&] { return !model().availableDomains().empty(); };
    present();

    encryptChosenFolder(folder);
    owner_->holdTheJob = true;
    clickOnX(*sheetChild<QPushButton>("sheet-protect"));
    ASSERT_TRUE(testing::pumpUntil([&] { return jobs_->held(); }, 60s));
    EXPECT_EQ(sheetChild<QPushButton>("sheet-cancel"), nullptr) << "the working sheet has no button";
    model().cancel();
    EXPECT_TRUE(inStage(ProtectedFilesStage::Case::working)) << "a running job is not cancelled";
    const std::set<std::string> during = entriesOf(work_.path());
    EXPECT_EQ(during.size(), 2U) << "the folder and the archive's hidden sibling";
    EXPECT_FALSE(during.contains("Photos.vtarchive"));
    jobs_->release(true);
    ASSERT_TRUE(testing::pumpUntil([&] { return alert() != nullptr; }, 60s));
    EXPECT_EQ(alert()->text().toStdString(), "Encrypting that folder could not be completed on this computer.");
    EXPECT_TRUE(window_->findChild<QPushButton*>("failure-details-toggle")->isVisible());
    EXPECT_EQ(entriesOf(work_.path()), (std::set<std::string>{"Photos"}));
    shot("failed-mid-way");
    dismissAlert();

    // A whole archive, then a restore that fails after its first file.
    PhraseFolderArchive engine;
    engine.encrypt(folder, work_.path() / "Photos.vtarchive", PhraseRootDomain::personal(), ByteView(Bytes(32, 0x2a)), {});
    decryptChosenArchive(work_.path() / "Photos.vtarchive");
    ASSERT_TRUE(inStage(ProtectedFilesStage::Case::confirmDecryption));
    owner_->holdTheJob = true;
    clickOnX(*sheetChild<QPushButton>("sheet-restore"));
    ASSERT_TRUE(testing::pumpUntil([&] { return jobs_->held(); }, 60s));
    EXPECT_EQ(entriesOf(work_.path()).size(), 3U) << "the folder, the archive and the restore's hidden sibling";
    jobs_->release(true);
    ASSERT_TRUE(testing::pumpUntil([&] { return alert() != nullptr; }, 60s));
    EXPECT_EQ(alert()->text().toStdString(), "Restoring that archive could not be completed on this computer.");
    EXPECT_EQ(entriesOf(work_.path()), (std::set<std::string>{"Photos", "Photos.vtarchive"}));
    dismissAlert();
}

// An archive whose phrase this computer lacks: the sheet offers to record it through the recovery
// helper. While the helper runs the button is disabled and the archive has been read again (still
// no phrase: the sheet asks once more); when the helper has stored the phrase and ended, the
// archive is read once more and opens.
TEST_F(ProtectedFilesAppWindowOnX, AMissingPhraseIsRecordedThroughTheHelperAndThenTheArchiveOpens) {
    withHelper_ = true;
    std::ofstream(home_.path() / "recovery-helper-script") << "phrase wait\n";
    const fs::path folder = work_.path() / "Letters";
    writeSampleFolder(folder, 1, 1u << 20);
    // The stand-in helper records 32 bytes of 0x11 as the phrase root.
    PhraseFolderArchive engine;
    engine.encrypt(folder, work_.path() / "Letters.vtarchive", PhraseRootDomain::personal(), ByteView(Bytes(32, 0x11)), {});
    fs::rename(folder, work_.path() / "Letters (original)");
    ready_ = [&] { return model().availableDomains().empty(); };
    present();
    EXPECT_TRUE(window_->findChild<QLabel*>("no-phrase-notice")->isVisible());
    EXPECT_FALSE(window_->findChild<QPushButton*>("encrypt-folder")->isEnabled());

    decryptChosenArchive(work_.path() / "Letters.vtarchive");
    ASSERT_TRUE(inStage(ProtectedFilesStage::Case::recoveryNeeded));
    EXPECT_EQ(sheetText("recovery-needed-body"),
              "This archive opens with your personal Recovery Phrase: the 24 words written down when it was set up in Recovery, not "
              "the backup's words of personal recovery. Enter them on this computer and it will open here.");
    auto* setUp = sheetChild<QPushButton>("sheet-set-up");
    ASSERT_TRUE(setUp && setUp->isEnabled());
    EXPECT_EQ(setUp->text().remove('&').toStdString(), "Set up this computer from a Recovery Phrase");
    expectNoTextCutShort();
    shot("recovery-needed");
    clickOnX(*setUp);
    auto helperSays = [&](const std::string& line) {
        return readText(home_.path() / "recovery-helper-log").find(line) != std::string::npos;
    };
    ASSERT_TRUE(testing::pumpUntil([&] { return helperSays("waiting") || alert() != nullptr; }, 120s));
    ASSERT_EQ(alert(), nullptr) << alert()->text().toStdString();
    EXPECT_TRUE(helperSays("phrase-request personal"));
    ASSERT_TRUE(testing::pumpUntil([&] {
        return inStage(ProtectedFilesStage::Case::recoveryNeeded) && sheetChild<QPushButton>("sheet-set-up") &&
               !sheetChild<QPushButton>("sheet-set-up")->isEnabled();
    }));
    shot("recording-phrase");
    std::ofstream(home_.path() / "recovery-helper-continue") << "go\n";
    ASSERT_TRUE(testing::pumpUntil([&] { return !view_->phraseCeremony()->isActive(); }, 60s));
    EXPECT_TRUE(helperSays("answer phrase-stored"));
    // The helper's end reads the archive again: the phrase is held now.
    ASSERT_TRUE(testing::pumpUntil([&] { return inStage(ProtectedFilesStage::Case::confirmDecryption); }, 30s));
    if (alert()) dismissAlert();
    clickOnX(*sheetChild<QPushButton>("sheet-restore"));
    ASSERT_TRUE(testing::pumpUntil([&] { return inStage(ProtectedFilesStage::Case::finished); }, 60s));
    EXPECT_EQ(readText(work_.path() / "Letters" / "part-0.bin"), readText(work_.path() / "Letters (original)" / "part-0.bin"));
}

// A ceremony that cannot start (this bundle holds no helper) leaves its sentence in the window's
// one alert; "OK" clears it, and the sheet still asks for the phrase.
TEST_F(ProtectedFilesAppWindowOnX, ACeremonyThatCannotStartIsTheAlertAndTheSheetAsksAgain) {
    const fs::path folder = work_.path() / "Notes";
    writeSampleFolder(folder, 1, 1u << 20);
    PhraseFolderArchive engine;
    engine.encrypt(folder, work_.path() / "Notes.vtarchive", PhraseRootDomain::personal(), ByteView(Bytes(32, 0x11)), {});
    ready_ = [&] { return model().availableDomains().empty(); };
    present();
    decryptChosenArchive(work_.path() / "Notes.vtarchive");
    ASSERT_TRUE(inStage(ProtectedFilesStage::Case::recoveryNeeded));
    clickOnX(*sheetChild<QPushButton>("sheet-set-up"));
    ASSERT_TRUE(testing::pumpUntil([&] { return alert() != nullptr; }, 30s));
    ASSERT_TRUE(view_->phraseCeremony()->errorMessage().has_value());
    EXPECT_FALSE(model().failure().has_value());
    EXPECT_EQ(alert()->text().toStdString(), *view_->phraseCeremony()->errorMessage());
    alert()->accept();
    ASSERT_TRUE(testing::pumpUntil([&] { return !view_->phraseCeremony()->errorMessage() && !alert(); }));
    ASSERT_TRUE(testing::pumpUntil([&] { return inStage(ProtectedFilesStage::Case::recoveryNeeded); }));
    ASSERT_NE(sheetChild<QPushButton>("sheet-set-up"), nullptr);
    EXPECT_TRUE(sheetChild<QPushButton>("sheet-set-up")->isEnabled());
}

// Words of the other set recorded for an archive (the stand-in helper records the root of 0x11
// bytes; the archive was made with another): the app refuses the root before it is stored, says
// so, and the sheet still asks for the archive's own phrase.
TEST_F(ProtectedFilesAppWindowOnX, ARootThatDoesNotOpenTheArchiveIsRefusedAndNothingIsStored) {
    withHelper_ = true;
    std::ofstream(home_.path() / "recovery-helper-script") << "phrase\n";
    const fs::path folder = work_.path() / "Accounts";
    writeSampleFolder(folder, 1, 1u << 16);
    PhraseFolderArchive engine;
    engine.encrypt(folder, work_.path() / "Accounts.vtarchive", PhraseRootDomain::personal(), ByteView(Bytes(32, 0x22)), {});
    ready_ = [&] { return model().availableDomains().empty(); };
    present();
    decryptChosenArchive(work_.path() / "Accounts.vtarchive");
    ASSERT_TRUE(inStage(ProtectedFilesStage::Case::recoveryNeeded));
    clickOnX(*sheetChild<QPushButton>("sheet-set-up"));
    ASSERT_TRUE(testing::pumpUntil([&] { return alert() != nullptr; }, 120s));
    EXPECT_NE(alert()->text().toStdString().find("Those words do not open this archive, so nothing was stored"), std::string::npos)
        << alert()->text().toStdString();
    EXPECT_TRUE(model().availableDomains().empty()) << "no phrase was stored";
    EXPECT_EQ(readText(home_.path() / "recovery-helper-log").find("answer phrase-stored"), std::string::npos);
    alert()->accept();
    ASSERT_TRUE(testing::pumpUntil([&] { return !alert() && inStage(ProtectedFilesStage::Case::recoveryNeeded); }, 30s));
    EXPECT_TRUE(sheetChild<QPushButton>("sheet-set-up")->isEnabled());
}

// Words recorded wrongly before (here the root of 0x33 bytes, kept through the store as the
// Recovery window's record sheet keeps it) and an archive made with others (0x11, the words the
// stand-in helper records): the sheet says the held words do not open the archive. While nothing
// on this computer was made with them they give way, after the device owner's password, to the
// archive's words, which then open it; once something was sealed with them they stay, and the
// sheet offers no replacement.
TEST_F(ProtectedFilesAppWindowOnX, AWronglyRecordedRootThatOpensNothingIsReplacedAfterThePassword) {
    withHelper_ = true;
    std::ofstream(home_.path() / "recovery-helper-script") << "phrase\n";
    const fs::path folder = work_.path() / "Deeds";
    writeSampleFolder(folder, 1, 1u << 16);
    PhraseFolderArchive engine;
    engine.encrypt(folder, work_.path() / "Deeds.vtarchive", PhraseRootDomain::personal(), ByteView(Bytes(32, 0x11)), {});
    fs::rename(folder, work_.path() / "Deeds (original)");
    PhraseRootStore().create(Bytes(32, 0x33), PhraseRootDomain::personal());
    ready_ = [&] { return !model().availableDomains().empty(); };
    present();

    decryptChosenArchive(work_.path() / "Deeds.vtarchive");
    ASSERT_TRUE(inStage(ProtectedFilesStage::Case::recoveryNeeded));
    EXPECT_EQ(sheetText("sheet-title"), "The Recovery Phrase on this computer does not open this archive");
    EXPECT_EQ(sheetText("recovery-needed-body"),
              "This computer holds other words as your personal Recovery Phrase, and nothing on this computer was made with them. "
              "Enter the 24 words this archive opens with, after your password, and they take the place of those words here.");
    EXPECT_EQ(sheetChild<QPushButton>("sheet-set-up"), nullptr);
    auto* replace = sheetChild<QPushButton>("sheet-replace");
    ASSERT_NE(replace, nullptr);
    EXPECT_EQ(replace->text().remove('&').toStdString(), "Replace Recovery Phrase\u2026");
    EXPECT_TRUE(replace->isDefault());
    expectNoTextCutShort();
    shot("replace-held-phrase");
    clickOnX(*replace);
    ASSERT_TRUE(testing::pumpUntil(
        [&] { return !view_->phraseCeremony()->isActive() && inStage(ProtectedFilesStage::Case::confirmDecryption); }, 120s))
        << (alert() ? alert()->text().toStdString() : std::string());
    {
        std::lock_guard guard(owner_->lock);
        ASSERT_FALSE(owner_->reasons.empty());
        EXPECT_EQ(owner_->reasons.back(), "Replace the personal Recovery Phrase that this computer holds.");
    }
    EXPECT_TRUE(PhraseRootStore().load(PhraseRootDomain::personal()).equals(Bytes(32, 0x11)));
    clickOnX(*sheetChild<QPushButton>("sheet-restore"));
    ASSERT_TRUE(testing::pumpUntil([&] { return inStage(ProtectedFilesStage::Case::finished); }, 60s));
    EXPECT_EQ(readText(work_.path() / "Deeds" / "part-0.bin"), readText(work_.path() / "Deeds (original)" / "part-0.bin"));
}

TEST_F(ProtectedFilesAppWindowOnX, AHeldRootThatSealedAnArchiveHereIsKept) {
    withHelper_ = true;
    std::ofstream(home_.path() / "recovery-helper-script") << "phrase\n";
    const fs::path folder = work_.path() / "Wills";
    writeSampleFolder(folder, 1, 1u << 16);
    PhraseFolderArchive engine;
    engine.encrypt(folder, work_.path() / "Wills.vtarchive", PhraseRootDomain::personal(), ByteView(Bytes(32, 0x11)), {});
    PhraseRootStore().create(Bytes(32, 0x33), PhraseRootDomain::personal());
    // An archive made here with the held words, as "Encrypt Folder…" makes one.
    const auto operation = makeSystemProtectedFilesOperation();
    const fs::path other = work_.path() / "Taxes";
    writeSampleFolder(other, 1, 1u << 16);
    operation->encrypt(operation->previewEncryption(other, PhraseRootDomain::personal()));
    ready_ = [&] { return !model().availableDomains().empty(); };
    present();

    decryptChosenArchive(work_.path() / "Wills.vtarchive");
    ASSERT_TRUE(inStage(ProtectedFilesStage::Case::recoveryNeeded));
    EXPECT_EQ(sheetText("recovery-needed-body"),
              "This computer holds other words as your personal Recovery Phrase, and they already protect something here (an "
              "archive made on this computer, or a project's recipients or custody), so they are kept. Restore this archive on a "
              "computer that holds the words it opens with.");
    EXPECT_EQ(sheetChild<QPushButton>("sheet-replace"), nullptr);
    EXPECT_EQ(sheetChild<QPushButton>("sheet-set-up"), nullptr);
    expectNoTextCutShort();
    shot("held-phrase-kept");
    // A replacing run started anyway (as a stale sheet would) stores nothing.
    view_->phraseCeremony()->begin(RecoveryIsolationPurpose::recordPhrase, PhraseRootDomain::personal(), nullptr, {},
                                   model().stage().openingKeyIds, true);
    ASSERT_TRUE(testing::pumpUntil([&] { return !view_->phraseCeremony()->isActive(); }, 120s));
    EXPECT_TRUE(view_->phraseCeremony()->errorMessage().has_value());
    EXPECT_TRUE(PhraseRootStore().load(PhraseRootDomain::personal()).equals(Bytes(32, 0x33)));
}

}  // namespace
}  // namespace vantle
