// The Protected Files window for real: a private Xvfb with openbox, the window the app makes
// ("protected-files") over a real archive engine and a 200 MiB folder in the build folder. The
// entry screen, the preview, progress part-way, the result, and the one alert for a refused
// location. The choosers are stood in for (the dialogs are Qt's own); everything else is real.
//
// With VANTLE_WINDOW_SHOTS naming a folder, the screen at each step is saved there as
// protected-files-*.png.

#include "Vantle/ProtectedFiles/ProtectedFilesModel.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/Windows/ProtectedFilesView.h"
#include "VantleUI/Windows/SceneWindows.h"
#include "support/ManagedXDesktop.h"
#include "support/QtPump.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"
#include "support/ArchiveWorkBase.h"

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace vantle {
namespace {

namespace fs = std::filesystem;

class OneDomain final : public ProtectedFilesCustody {
public:
    void refresh() override {}
    std::vector<ProtectedFilesDomainRow> availableDomains() const override {
        return {{"personal", "Your Recovery Phrase", PhraseRootDomain::personal()}};
    }
    std::string displayName(const PhraseRootDomain&) const override { return "Personal"; }
    std::optional<ProjectRootCustodyState::Case> custody(const PhraseRootDomain&) const override {
        return ProjectRootCustodyState::Case::ready;
    }
};

class OneRoot final : public PhraseRootLoading {
public:
    // Builds a fresh SecretBytes from the same 32 bytes on each call, so the root stays the same
    // whichever domain is asked for.
    SecretBytes load(const PhraseRootDomain&) override { return SecretBytes(ByteView(root)); }
    Bytes root = Bytes(32, 0x2a);
};

class NoOrganizations final : public OrganizationCustodianExpectations {
public:
    std::optional<CustodianExpectation> expectation(std::string_view) const override { return std::nullopt; }
};

class Owner final : public DeviceAuthenticationEvaluating {
public:
    // Drops the request: no prompt appears and no answer comes from here, so a flow that waited
    // for the owner's approval would stay where it is.
    void evaluateDeviceOwner(const std::string&) override {}
};

class Chosen final : public ProtectedFilesChoosers {
public:
    // Answers with whatever the test last stored in folder, so one object serves both clicks: the
    // notes folder first, the refused one later. An empty folder answers nullopt, as a dismissed
    // dialog does.
    std::optional<fs::path> chooseFolder(const std::string&, const std::string&) override { return folder; }
    std::optional<fs::path> chooseArchive(const std::string&, const std::string&, const std::vector<std::string>&) override {
        return archive;
    }
    std::optional<fs::path> folder, archive;
};

class ProtectedFilesWindowOnX : public ::testing::Test {
protected:
    // The result of start is dropped because each test asks desktop.running() itself; a display
    // that did not start leads to a skip, not a failure.
    static void SetUpTestSuite() { (void)desktop.start("1366x768x24", "ProtectedFilesWindowOnXvfbTests"); }
    static void TearDownTestSuite() { desktop.stop(); }
    // Pumps for 300 ms first, so that pending layout and painting reach the X screen before it is
    // saved.
    void shot(const std::string& name) {
        testing::pumpFor(std::chrono::milliseconds(300));
        desktop.display.saveScreen("protected-files-" + name, "VANTLE_WINDOW_SHOTS");
    }
    static inline testing::ManagedXDesktop desktop{"vt-protected-files-on-x"};
};

TEST_F(ProtectedFilesWindowOnX, PreviewProgressResultAndTheRefusalAlert) {
    if (!desktop.running()) GTEST_SKIP() << "needs Xvfb, xdotool, xprop and openbox (scripts/install-deps)";
    testing::TemporaryFolder work("vt-protected-files", testing::archiveWorkBase());
    const fs::path folder = work.path() / "Project Notes";
    fs::create_directory(folder);
    {
        // The enclosing block closes both files before the folder is measured; bytes still in a
        // stream's buffer would be missing from the size.
        std::ofstream big(folder / "recordings.bin", std::ios::binary);
        const std::string block(1 << 20, 'v');
        for (int i = 0; i < 200; ++i) big << block;
        std::ofstream(folder / "readme.txt") << "notes";
    }
    testing::ProtectedStateStandIn state;  // where the rosters and receipts live
    PhraseFolderArchive engine;
    auto operation = std::make_shared<ProtectedFilesOperation>(
        engine, std::make_shared<OneRoot>(), std::make_shared<ProjectRootReceiptStore>(), std::make_shared<ProjectRecipientRosterStore>(),
        std::make_shared<NoOrganizations>(), std::make_shared<SystemEncryptionSafeguardFacts>());
    auto chosen = std::make_shared<Chosen>();
    // Kept outside the maker so that the test watches the very model the view shows. It stays null
    // until SceneWindows::make runs the maker.
    std::shared_ptr<ProtectedFilesModel> model;
    SceneWindows::setProtectedFilesContent([&](QWidget* parent) -> QWidget* {
        model = ProtectedFilesModel::make(std::make_shared<OneDomain>(), operation, std::make_shared<Owner>(), makeQtProtectedFilesJobs(),
                                          chosen);
        return new ProtectedFilesView(model, nullptr, nullptr, parent);
    });
    ShellEvents events;
    std::unique_ptr<QWidget> window(SceneWindows::make("protected-files", Lang::en, nullptr, events));
    ASSERT_TRUE(window);
    window->show();
    auto* view = window->findChild<ProtectedFilesView*>();
    // A view found here means the maker has run and model is set, which the lines below rely on
    // when they dereference it.
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(testing::pumpUntil([&] { return !model->availableDomains().empty(); }));
    shot("entry");

    chosen->folder = folder;
    window->findChild<QPushButton*>("encrypt-folder")->click();
    ASSERT_TRUE(testing::pumpUntil([&] { return model->stage().kind == ProtectedFilesStage::Case::confirmEncryption; }));
    auto* contents = view->sheet()->findChild<QLabel*>("preview-contents");
    ASSERT_NE(contents, nullptr);
    // 200 blocks of 1,048,576 bytes are 209,715,200, and the 5 bytes of the readme make
    // 209,715,205: 209.7 in decimal megabytes, where binary units would give 200.0.
    EXPECT_EQ(contents->text().toStdString(), "2 files, 209.7 MB");
    EXPECT_EQ(view->sheet()->findChild<QLabel*>("preview-destination")->text().toStdString(), "Project Notes.vtarchive");
    EXPECT_EQ(view->sheet()->findChild<QLabel*>("preview-openable")->text().toStdString(), "this computer");
    EXPECT_EQ(view->sheet()->findChild<QLabel*>("preview-openable")->accessibleName().toStdString(), "Openable by");
    shot("preview");

    view->sheet()->findChild<QPushButton*>("sheet-protect")->click();
    // The stage alone could be seen before a byte is done, and the picture would then show no
    // progress. The folder's size gives the pump time to catch the work between its first byte and
    // its end.
    ASSERT_TRUE(testing::pumpUntil([&] { return model->stage().kind == ProtectedFilesStage::Case::working && model->completedBytes() > 0; },
                                   std::chrono::seconds(30)));
    EXPECT_FALSE(window->findChild<QPushButton*>("encrypt-folder")->isEnabled());
    shot("progress");
    ASSERT_TRUE(testing::pumpUntil([&] { return model->stage().kind == ProtectedFilesStage::Case::finished; }, std::chrono::seconds(120)));
    EXPECT_TRUE(fs::is_regular_file(work.path() / "Project Notes.vtarchive"));
    shot("result");
    view->sheet()->findChild<QPushButton*>("sheet-done")->click();
    // The sheet has to be gone before the next click, since the second run starts again from the
    // entry screen.
    ASSERT_TRUE(testing::pumpUntil([&] { return !view->sheet()->isVisible(); }));

    // Takes the root of the build folder's path and adds etc: a build folder of /work/build has
    // the root /, which gives /etc.
    chosen->folder = fs::path(VANTLE_BINARY_DIR).root_path() / "etc";
    window->findChild<QPushButton*>("encrypt-folder")->click();
    QMessageBox* alert = nullptr;
    // The lookup is repeated on each turn because the alert does not exist until the refusal has
    // come back; once the wait succeeds, alert points to a visible box.
    ASSERT_TRUE(testing::pumpUntil([&] {
        alert = view->findChild<QMessageBox*>("protected-files-alert");
        return alert != nullptr && alert->isVisible();
    }));
    EXPECT_EQ(alert->text().toStdString(), "That location is protected. Choose a normal data folder.");
    shot("refused-alert");
    alert->accept();
    // Closing the box is not enough: the model must also have let go of its failure.
    ASSERT_TRUE(testing::pumpUntil([&] { return !model->failure().has_value(); }));
    window.reset();
    // The maker holds this test's locals by reference, so it is taken out before they go out of
    // scope.
    SceneWindows::setProtectedFilesContent({});
}

// Qt's own folder chooser, as the window opens it, at twice the scale on a 1366 x 768 screen (683 x
// 384 in the window's units): it opens at the person's home, not "/", and its frame and bottom row
// (the folder's name and the buttons) are on the screen.
class ProtectedFilesChooserAt2x : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        (void)desktop.start("1366x768x24", "ProtectedFilesChooserAt2x", [] { ::setenv("QT_SCALE_FACTOR", "2", 1); });
    }
    // The scale is removed again so that a suite run later in this process does not inherit it.
    static void TearDownTestSuite() {
        desktop.stop();
        ::unsetenv("QT_SCALE_FACTOR");
    }
    static inline testing::ManagedXDesktop desktop{"vt-protected-files-chooser"};
};

TEST_F(ProtectedFilesChooserAt2x, TheFolderChooserOpensAtTheHomeWithinTheScreen) {
    if (!desktop.running()) GTEST_SKIP() << "needs Xvfb, xdotool, xprop and openbox (scripts/install-deps)";
    QWidget window;
    window.setWindowTitle("Protected Files");
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(testing::pumpUntil([&] { return window.isVisible(); }));
    const std::shared_ptr<ProtectedFilesChoosers> choosers = makeQtProtectedFilesChoosers(&window);
    QString opened;
    QRect frame, available, bottomRow;
    QTimer look;
    // chooseFolder does not return until its dialog closes, so the looking and the closing are
    // done by a timer that fires inside the dialog's own event loop.
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // The frame and the inner geometry are equal until the window manager has added its
        // borders; measuring earlier would leave the title bar out.
        if (chooser == nullptr || !chooser->isVisible() || chooser->frameGeometry() == chooser->geometry()) return;
        // Stopped before the pump below, which would otherwise let this same handler run again
        // inside itself.
        look.stop();
        testing::pumpFor(std::chrono::milliseconds(300));
        // Copied out while the dialog is open, as it may be gone once chooseFolder returns.
        opened = chooser->directory().absolutePath();
        frame = chooser->frameGeometry();
        available = chooser->screen()->availableGeometry();
        // Starts from a null rectangle and unites it with each visible button: buttons spanning x
        // 400 to 479 and 490 to 569 give 400 to 569.
        for (const QPushButton* button : chooser->findChildren<QPushButton*>())
            if (button->isVisible()) bottomRow |= QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
        desktop.display.saveScreen("protected-files-folder-chooser-2x", "VANTLE_WINDOW_SHOTS");
        // Ends the dialog without a choice, which is why the call below is expected to return no
        // value.
        chooser->reject();
    });
    look.start(20);
    EXPECT_FALSE(choosers->chooseFolder("Choose a Folder to Protect", "Choose").has_value());
    const std::optional<fs::path> home = UserFolders::homeIfKnown();
    ASSERT_TRUE(home.has_value());
    EXPECT_EQ(QDir::cleanPath(opened).toStdString(), fs::path(*home).lexically_normal().string()) << "opens at the home";
    EXPECT_TRUE(available.contains(frame)) << "the chooser's frame leaves the screen";
    // Tells a chooser in which no visible button was found apart from one whose buttons lie off
    // the screen.
    EXPECT_FALSE(bottomRow.isEmpty());
    EXPECT_TRUE(available.contains(bottomRow)) << "the chooser's buttons are off the screen";
}

}  // namespace
}  // namespace vantle
