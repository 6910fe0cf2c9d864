/*
 * Drives the recovery helper's window on an offscreen platform, mostly with synthesized key
 * presses and clicks, and checks what it shows, where the focus is and what reaches the app's end.
 * The tests build the same chain in the same order: an AppEnd for one purpose, a model over its
 * helper end, and a window over the model. In the phrase runs app.main sends its request before
 * the model is built. When the app has to answer, a second thread plays its part while the test
 * thread presses the key, and is joined before results are read. The last test walks the same
 * screens to save pictures and runs on request.
 */
#include "VantleRecoveryCore/PersonalRecoveryEngine.h"
#include "VantleRecoveryCore/PersonalRecoveryFixture.h"
#include "VantleRecoveryHelper/RecoveryHelperModel.h"
#include "VantleRecoveryProtocol/RecoveryVaultFixture.h"
#include "VantleRecoveryProtocol/RecipientKey.h"
#include "VantleRecoveryCore/Pending/PersonalRecoveryPendingEnrollmentStore.h"
#include "VantleRecoveryProtocol/MnemonicRecovery.h"
#include "support/RecoveryHelperAppEnd.h"
#include "VantleUI/OffscreenApplication.h"
#include "VantleUI/Palette/DesktopPalette.h"
#include "VantleUI/RecoveryHelper/NoClipboardFields.h"
#include "VantleUI/RecoveryHelper/PhraseGrids.h"
#include "VantleUI/RecoveryHelper/RecoveryHelperWindow.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QSettings>
#include <QUrl>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <thread>

namespace vantle {
namespace {

using AppEnd = testing::RecoveryHelperAppEnd;

// Mnemonic marks are taken out before comparing, so a button labelled "&Close" is found as
// "Close". isVisibleTo asks whether the button would show with the window, so buttons on hidden
// pages are passed over. Null means no such button on the present screen, which tests also use to
// check that one is absent.
QPushButton* buttonNamed(QWidget& window, const QString& text) {
    for (auto* button : window.findChildren<QPushButton*>())
        if (QString(button->text()).remove(QChar('&')) == text && button->isVisibleTo(&window)) return button;
    return nullptr;
}

// The whole text has to match, letter for letter: a longer label that contains the sentence does
// not count. Labels on hidden pages are passed over, as in buttonNamed.
bool showsLabel(QWidget& window, const QString& text) {
    for (auto* label : window.findChildren<QLabel*>())
        if (label->text() == text && label->isVisibleTo(&window)) return true;
    return false;
}

TEST(RecoveryHelperWindow, AfterAMismatchTheFirstMarkedWordHasTheFocusAndShowsWhileItIsEdited) {
    testing::offscreenApplication();
    AppEnd app(RecoveryIsolationPurpose::createPhrase);
    app.main->send(RecoveryProcessPhraseRequestPayload{PhraseRootDomain("acme-app")});
    RecoveryHelperModel model(app.helper);
    ASSERT_TRUE(model.displayedPhrase().has_value());
    // The words are copied out while the display step still has them; they are typed back from
    // this copy on the next screen.
    std::istringstream in(*model.displayedPhrase());
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    // The typing loop below indexes words 0 to 23, so a shorter phrase has to stop the test here.
    ASSERT_EQ(words.size(), 24u);

    RecoveryHelperWindow window(model);
    window.show();
    window.activateWindow();
    // The focus checks below ask QApplication::focusWidget(), which names a widget only while a
    // window of the application is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    buttonNamed(window, QObject::tr("I've saved it — Continue"))->click();
    auto* grid = window.findChild<RecoveryPhraseConfirmationGrid*>();
    ASSERT_NE(grid, nullptr);
    // Words 7 and 12 wrong; the rest right.
    for (int i = 0; i < 24; ++i) {
        std::string typed = words[static_cast<std::size_t>(i)];
        // Indexes count from zero, so words 7 and 12 are fields 6 and 11. The replacement must
        // differ from the right word: normally "zoo" is typed, but where the phrase itself has
        // "zoo" there, "abandon" is typed instead.
        if (i == 6 || i == 11) typed = typed == "zoo" ? "abandon" : "zoo";
        // Moving the focus from field to field, as a person would, leaves the earlier fields
        // masked; the checks on fields 0 and 11 build on that.
        grid->field(i)->setFocus();
        QTest::keyClicks(grid->field(i), QString::fromStdString(typed));
    }
    QPushButton* confirm = buttonNamed(window, QObject::tr("Confirm Phrase"));
    ASSERT_TRUE(confirm != nullptr && confirm->isEnabled());
    // The focus leaves the grid before the press, so finding it on field 6 afterwards is the work
    // of the mismatch and not a remnant of typing, which ended in field 23. Space presses a
    // focused push button.
    confirm->setFocus();
    QTest::keyClick(confirm, Qt::Key_Space);
    EXPECT_EQ(model.confirmationMismatchIndexes(), (std::set<int>{6, 11}));
    // Two words are marked, 6 and 11; the lower index gets the focus.
    EXPECT_EQ(QApplication::focusWidget(), grid->field(6));
    EXPECT_FALSE(grid->field(6)->masksValue()) << "the word being put right is shown";
    EXPECT_TRUE(grid->field(0)->masksValue());
    // Field 11 is marked as wrong too, yet stays masked: a word is shown because it is being
    // edited, not because it is marked.
    EXPECT_TRUE(grid->field(11)->masksValue());
    // Editing it takes its mark away; the other stays.
    QTest::keyClick(grid->field(6), Qt::Key_Backspace);
    // The shortened word is still not the right one, so a mark goes away on an edit and not on a
    // correct word. The model was asked for the marks above; here the grid itself is asked.
    EXPECT_EQ(grid->mismatchIndexes(), (std::set<int>{11}));
}

// Goes through the combinations of the two conditions in turn: neither, phrase alone, both, vault
// alone. Restore is enabled in the third alone.
TEST(RecoveryHelperWindow, TheRestoreScreenEnablesRestoreOnlyWithAVaultAndAPhrase) {
    testing::offscreenApplication();
    AppEnd app(RecoveryIsolationPurpose::restorePersonal);
    RecoveryHelperModel model(app.helper);
    RecoveryHelperWindow window(model);
    window.show();
    // The window's folder panel is replaced by one that chooses a folder at once.
    model.openFolderPanel = [](const RecoveryFolderPanelRequest&, std::function<void(std::vector<std::filesystem::path>)> chosen) {
        // The callback runs before the panel function returns, so the vault is already chosen when
        // click() comes back and the labels can be checked at once.
        chosen({"/mnt"});
    };
    QPushButton* restore = buttonNamed(window, QObject::tr("Restore"));
    ASSERT_NE(restore, nullptr);
    EXPECT_TRUE(showsLabel(window, QObject::tr("No vault selected")));
    EXPECT_TRUE(showsLabel(window, QObject::tr("Choose one authenticated recovery-vault folder.")));
    EXPECT_FALSE(restore->isEnabled());
    auto* field = window.findChild<ClipboardDeniedSecureTextField*>(QStringLiteral("restorePhraseField"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->accessibleName(), QObject::tr("The backup's 24 words"));
    // One letter is no phrase, yet it is enough for the button once a vault is chosen below:
    // enabling asks for a field that is not empty, not for 24 valid words.
    QTest::keyClicks(field, QStringLiteral("a"));
    EXPECT_FALSE(restore->isEnabled()) << "no vault yet";
    buttonNamed(window, QObject::tr("Choose Vault…"))->click();
    EXPECT_TRUE(showsLabel(window, QObject::tr("Vault selected")));
    EXPECT_TRUE(showsLabel(window, QObject::tr("Enter the 24 words exactly.")));
    EXPECT_TRUE(restore->isEnabled());
    // Takes out the single letter while the vault stays chosen, which leaves the phrase as the
    // missing half. The model's copy has to become empty with the field and not keep the last
    // letter.
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_FALSE(restore->isEnabled()) << "an empty field";
    EXPECT_TRUE(model.phrase().empty());
    EXPECT_TRUE(buttonNamed(window, QObject::tr("Close"))->isEnabled());
}

// An enrollment's helper runs with HOME naming no folder: the folder panel's places and the folder
// it opens in come from the user database, and nothing it lists is named after that HOME.
TEST(RecoveryHelperWindow, TheFolderPanelListsTheHomeOfTheUserDatabaseNotTheEnrollmentsHome) {
    testing::offscreenApplication();
    // Looked up before HOME is changed; this is the folder the panel is expected to offer and open
    // in. Without one there is nothing to compare with, so the test is skipped.
    const std::optional<std::filesystem::path> home = UserFolders::homeIfKnown();
    if (!home) GTEST_SKIP() << "the user database names no home for this user";
    const QByteArray before = qgetenv("HOME");
    // qgetenv gives a null array for a variable that is not set and an empty one for a variable
    // set to nothing. The end of the test uses that difference to unset the variable again rather
    // than leave it set but empty.
    const QByteArray configBefore = qgetenv("XDG_CONFIG_HOME");
    // The panel's settings go to a folder of the test's own, never below that HOME.
    testing::TemporaryFolder config{"vt-helper-panel-config"};
    qputenv("HOME", "/nonexistent");
    // Has to come before the QSettings object below, as Qt on Unix places the user-scope settings
    // file under XDG_CONFIG_HOME.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path().string()));
    // The panel's places and history as a panel opened under that HOME keeps them.
    QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
    // Qt's own file dialog keeps its state in this group, with its side bar under "shortcuts" and
    // its visited folders under "history". Filling both with the nonexistent folder gives the
    // panel stale entries that it must not show.
    settings.beginGroup(QStringLiteral("FileDialog"));
    settings.setValue(QStringLiteral("shortcuts"), QStringList{QStringLiteral("file:"), QStringLiteral("file:///nonexistent")});
    settings.setValue(QStringLiteral("history"), QStringList{QStringLiteral("file:///nonexistent")});
    // Written out now, so the entries are in place before the panel is made and reads its
    // settings.
    settings.sync();
    AppEnd app(RecoveryIsolationPurpose::restorePersonal);
    RecoveryHelperModel model(app.helper);
    RecoveryHelperWindow window(model);
    window.show();
    // The window's real panel is opened here, unlike in the restore tests. The callback is empty
    // because no folder is chosen.
    auto* panel = qobject_cast<QFileDialog*>(window.openFolderPanel(RecoveryFolderPanelRequest{.title = "Choose", .prompt = "Choose"},
                                                                    [](std::vector<std::filesystem::path>) {}));
    ASSERT_NE(panel, nullptr);
    // Lets the panel's queued events run before its lists are read.
    QApplication::processEvents();
    // Gathers in one list what the panel could show as a place: side bar addresses, rows of its
    // views, combo box entries and history.
    QStringList listed;
    for (const QUrl& place : panel->sidebarUrls()) listed << place.toString();
    for (auto* view : panel->findChildren<QAbstractItemView*>()) {
        const QAbstractItemModel* items = view->model();
        // Views over a QFileSystemModel are left out: they list what lies in folders on disk, not
        // places the panel keeps. Views without a model have nothing to read.
        if (items == nullptr || qobject_cast<const QFileSystemModel*>(items) != nullptr) continue;
        for (int row = 0; row < items->rowCount(); ++row) listed << items->index(row, 0).data().toString();
    }
    for (auto* box : panel->findChildren<QComboBox*>())
        for (int i = 0; i < box->count(); ++i) listed << box->itemText(i);
    listed << panel->history();
    for (const QString& entry : listed) EXPECT_FALSE(entry.contains(QStringLiteral("nonexistent"))) << entry.toStdString();
    // The other half of the check: a panel that listed nothing at all would pass the loop above,
    // so the real home has to be there.
    EXPECT_TRUE(panel->sidebarUrls().contains(QUrl::fromLocalFile(QString::fromStdString(home->string()))));
    // The path is normalized first, so that a home written as "/home/./user" compares equal to
    // "/home/user".
    EXPECT_EQ(panel->directory().absolutePath().toStdString(), std::filesystem::path(*home).lexically_normal().string());
    // Qt's file dialog saves its settings when it is destroyed, so the panel is deleted here,
    // while XDG_CONFIG_HOME still names the test's folder. Putting the variables back first would
    // let that write land in the user's own settings.
    panel->close();
    delete panel;
    qputenv("HOME", before);
    if (configBefore.isNull()) {
        qunsetenv("XDG_CONFIG_HOME");
    } else {
        qputenv("XDG_CONFIG_HOME", configBefore);
    }
}

TEST(RecoveryHelperWindow, TheEnrollmentScreenWithoutAPendingStoreOffersTheFoldersAndNoConfirmation) {
    testing::offscreenApplication();
    AppEnd app(RecoveryIsolationPurpose::enrollPersonal);
    // The factory returns a null pointer, which is how the model learns that there is no pending
    // store to keep an unfinished enrollment in.
    RecoveryHelperModel model(app.helper, RecoveryHelperModelServices{.makePendingStore = [] {
                                  return std::unique_ptr<PersonalRecoveryPendingEnrollmentStore>();
                              }});
    RecoveryHelperWindow window(model);
    window.show();
    EXPECT_TRUE(showsLabel(window, QObject::tr("No folders verified")));
    EXPECT_TRUE(showsLabel(window, QObject::tr("The private recovery-resume boundary is unavailable. Close and relaunch Vantle.")));
    QPushButton* confirm = buttonNamed(window, QObject::tr("Confirm Setup"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_FALSE(confirm->isEnabled());
    // Choosing folders stays possible without the store; it is the confirmation that is held back.
    EXPECT_TRUE(buttonNamed(window, QObject::tr("Choose Two Folders…"))->isEnabled());
    // findChild also finds hidden widgets, so the field exists on the page and the check is about
    // its visibility. The lookup by object name must not come back null, as the result is used
    // directly.
    EXPECT_EQ(window.findChild<ClipboardDeniedSecureTextField*>(QStringLiteral("writeDownField"))->isVisibleTo(&window), false)
        << "no words, no confirmation field";
    // The enrollment's words are the backup's words, and a screen reader names them so.
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("recoveryPhraseBox"))->accessibleName(), QObject::tr("The backup's words"));
}

// Splits on runs of white space, so leading, trailing or doubled spaces give no empty words, and
// an empty phrase gives an empty list.
std::vector<std::string> wordsOf(const std::string& phrase) {
    std::istringstream in(phrase);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Makes a fixed, repeatable phrase from 32 equal bytes, the amount that 24 words encode. The bytes
// are also the root the words stand for: phraseOf(0x55) belongs to Bytes(32, 0x55), which the
// archive test relies on.
std::vector<std::string> phraseOf(std::uint8_t fill) {
    const SecretBytes words = RecoveryMnemonic::encode(Bytes(32, fill));
    // Built from pointer and length, so the string does not depend on a terminating zero after the
    // words.
    return wordsOf(std::string(reinterpret_cast<const char*>(words.data()), words.size()));
}

// Needs at least 24 words. Leaves the focus in field 23, which is where a caller's Return then
// goes. It returns void because ASSERT_NE can be used only in such a function, and a failed
// ASSERT_NE leaves this helper, not the test that called it.
void typeIntoGrid(RecoveryHelperWindow& window, const std::vector<std::string>& words) {
    auto* grid = window.findChild<RecoveryPhraseConfirmationGrid*>();
    ASSERT_NE(grid, nullptr);
    for (int i = 0; i < 24; ++i) {
        grid->field(i)->setFocus();
        // Tests fill the same grid twice, first with wrong words and then with right ones; without
        // the clear, "zoo" followed by "abandon" would read "zooabandon".
        grid->field(i)->clear();
        QTest::keyClicks(grid->field(i), QString::fromStdString(words[static_cast<std::size_t>(i)]));
    }
}

// Several pages may have a label of the same object name, so looking up the name is not enough:
// the one that shows on the present screen is returned, or null when none does.
QLabel* visibleLabel(QWidget& window, const QString& objectName) {
    for (auto* label : window.findChildren<QLabel*>(objectName))
        if (label->isVisibleTo(&window)) return label;
    return nullptr;
}

// A label that is absent and one that is empty both compare equal to QString(). The personal runs
// use this to check that no project line is shown.
QString shownText(QWidget& window, const QString& objectName) {
    QLabel* label = visibleLabel(window, objectName);
    return label != nullptr ? label->text() : QString();
}

// Each screen of the create and record runs, personal and project: its title, explanation,
// caption and project line; Close always there; Return pressing the default button and Escape
// ending the run.
TEST(RecoveryHelperWindow, EachPhraseScreenShowsItsStepsTextsAndAnswersReturnAndEscape) {
    testing::offscreenApplication();
    // One row of the table below: what the app asks for, whose phrase it is, and the title the
    // first screen must have for it.
    struct Run {
        RecoveryIsolationPurpose purpose;
        PhraseRootDomain domain;
        QString firstTitle;
    };
    // Two purposes times two kinds of domain make four runs. Every run gets its own AppEnd, model
    // and window, so nothing carries over from one to the next.
    for (const Run& run :
         {Run{RecoveryIsolationPurpose::createPhrase, PhraseRootDomain::personal(), "Save your Recovery Phrase"},
          Run{RecoveryIsolationPurpose::createPhrase, PhraseRootDomain("acme-app"), "Save the project Recovery Phrase"},
          Run{RecoveryIsolationPurpose::recordPhrase, PhraseRootDomain::personal(), "Set up this computer from your Recovery Phrase"},
          Run{RecoveryIsolationPurpose::recordPhrase, PhraseRootDomain("acme-app"), "Record the project Recovery Phrase"}}) {
        const bool personal = run.domain.kind() == PhraseRootDomain::Kind::personal;
        SCOPED_TRACE(run.firstTitle.toStdString());
        AppEnd app(run.purpose);
        app.main->send(RecoveryProcessPhraseRequestPayload{run.domain});
        RecoveryHelperModel model(app.helper);
        RecoveryHelperWindow window(model);
        bool closed = false;
        window.onClosed = [&closed] { closed = true; };
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

        EXPECT_EQ(shownText(window, "screenTitle"), run.firstTitle);
        EXPECT_EQ(shownText(window, "projectLine"), personal ? QString() : QStringLiteral("Project: acme-app"));
        ASSERT_NE(buttonNamed(window, "Close"), nullptr);
        std::vector<std::string> words;
        if (run.purpose == RecoveryIsolationPurpose::createPhrase) {
            EXPECT_TRUE(showsLabel(window, "Write these 24 words down in order. Vantle will show a separate confirmation screen next."));
            EXPECT_TRUE(showsLabel(window,
                                   "Keep the words offline. Never reuse a wallet phrase or a phrase from another system. Copy "
                                   "and paste are disabled so the phrase does not enter the system clipboard."));
            // Taken before Return is pressed, because the confirmation step no longer has the
            // phrase to show.
            words = wordsOf(*model.displayedPhrase());
            // Return on the display step is "I've saved it — Continue".
            QTest::keyClick(&window, Qt::Key_Return);
            ASSERT_EQ(model.phraseCreationStep(), PhraseCreationStep::confirmPhrase);
            EXPECT_EQ(shownText(window, "screenTitle"), "Confirm your Recovery Phrase");
            EXPECT_TRUE(showsLabel(window,
                                   "Using only your saved copy, enter each word in order. The word you are editing is visible; "
                                   "it masks when you move to the next field. The phrase from the first screen is no longer "
                                   "shown."));
            // Return with the words incomplete presses nothing.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            EXPECT_EQ(model.phraseCreationStep(), PhraseCreationStep::confirmPhrase);
        } else {
            EXPECT_TRUE(showsLabel(window,
                                   "Enter the 24 words from your written copy, in order. Vantle creates nothing here — these "
                                   "words are the authority."));
            // A recorded phrase comes from the person and not from the model, so a fixed valid one
            // is typed in.
            words = phraseOf(0x33);
            typeIntoGrid(window, words);
            // Return in a word field presses "Continue".
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            ASSERT_EQ(model.phraseRecordingStep(), PhraseRecordingStep::confirmPhrase) << model.status();
            EXPECT_EQ(shownText(window, "screenTitle"), "Enter the phrase again");
            EXPECT_TRUE(showsLabel(window, "Type the same 24 words a second time. Nothing is stored until both entries match exactly."));
            EXPECT_EQ(QApplication::focusWidget(), window.findChild<RecoveryPhraseConfirmationGrid*>()->field(0));
        }
        EXPECT_EQ(shownText(window, "projectLine"), personal ? QString() : QStringLiteral("Project: acme-app"));
        EXPECT_EQ(visibleLabel(window, "wordsSetLine") != nullptr, personal) << "the personal phrase says which words these are";

        // A wrong word: the status line turns red and a screen reader reads it.
        std::vector<std::string> wrong = words;
        wrong[4] = wrong[4] == "zoo" ? "abandon" : "zoo";
        typeIntoGrid(window, wrong);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QLabel* status = visibleLabel(window, "statusLine");
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->text().toStdString(), RecoveryHelperModel::mismatchMessage({4}));
        // The style sheet is searched for "color" alone, so the shade may change with the palette
        // without breaking the test.
        EXPECT_TRUE(status->styleSheet().contains("color")) << "red while a word is marked";
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(status);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->text(QAccessible::Description), status->text());
        // Putting the word right takes the red away.
        typeIntoGrid(window, words);
        // No Return was pressed in between: the edits themselves end the marked state.
        EXPECT_FALSE(status->styleSheet().contains("color"));

        // The exchange has three messages: the helper sends the root, the app answers that it is
        // stored, and the helper sends its own completion. The thread is started before the key
        // press so that the app's end is there to take the root and answer.
        std::thread appSide([&] {
            (void)app.main->receive<RecoveryProcessPhraseRootPayload>();
            app.main->send(RecoveryProcessCompletionPayload{RecoveryProcessCompletionResult::phraseStored});
            (void)app.main->receive<RecoveryProcessCompletionPayload>();
        });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        appSide.join();
        // Called after the join, when the app's answer has been sent; the success texts below are
        // checked once this has returned true.
        ASSERT_TRUE(model.finishPhraseFlow()) << model.status();
        EXPECT_EQ(shownText(window, "successTitle"),
                  run.purpose == RecoveryIsolationPurpose::createPhrase ? "Recovery Phrase confirmed" : "Recovery Phrase recorded");
        EXPECT_EQ(shownText(window, "successLine"), personal ? "Your personal recovery root is active on this computer."
                                                             : "The project recovery root is active on this computer.");
        EXPECT_TRUE(showsLabel(window, "Keep your written 24-word copy offline. Vantle does not store or show the words again."));
        EXPECT_EQ(buttonNamed(window, "Close"), nullptr) << "the success screen ends with Done alone";
        // Reaching the success screen does not close the window by itself; that is left to the
        // Escape below.
        EXPECT_FALSE(closed);
        QTest::keyClick(&window, Qt::Key_Escape);
        EXPECT_TRUE(closed) << "Escape ends the run";
    }
}

// A restore through the window ends on a screen that says what came back, whose Return ends the
// run; the person then sees the Recovery window's new state.
TEST(RecoveryHelperWindow, ARestoreEndsOnWhatCameBackAndReturnClosesIt) {
    testing::offscreenApplication();
    PersonalRecoveryFixture::AdmittedFolders folders;
    std::string phrase;
    {
        // The backup to restore from is made here by a real enrollment. The engine lives in this
        // block alone and is gone before the helper starts; the folders and the phrase outlive it.
        const PersonalRecoveryEngine engine(folders.coordinator());
        std::vector<RecoveryVaultInventoryInput> items;
        // Three entries go in, but the success line further down says "1 item": the two registries
        // are reported as the groups and organizations, and the signing entry is the item.
        items.push_back(RecoveryVaultFixture::item("dynamic:registry/groups", R"({"groups":[]})"));
        items.push_back(RecoveryVaultFixture::item("dynamic:registry/organizations", R"({"organizations":[]})"));
        items.push_back(RecoveryVaultFixture::item("vt:release-signing", std::string(300, 'k')));
        phrase = PersonalRecoveryFixture::enrolledPhrase(engine, folders.admission(), items);
    }
    AppEnd app(RecoveryIsolationPurpose::restorePersonal);
    RecoveryHelperModel model(app.helper);
    RecoveryHelperWindow window(model);
    bool closed = false;
    window.onClosed = [&closed] { closed = true; };
    window.show();
    model.openFolderPanel = [&folders](const RecoveryFolderPanelRequest&, std::function<void(std::vector<std::filesystem::path>)> chosen) {
        // A single replica is enough for the restore, so one folder is handed over.
        chosen({folders.replicaA()});
    };
    buttonNamed(window, QObject::tr("Choose Vault…"))->click();
    auto* field = window.findChild<ClipboardDeniedSecureTextField*>(QStringLiteral("restorePhraseField"));
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClicks(field, QString::fromStdString(phrase));
    // Started before Return sets the restore going, so that the app's end is already answering.
    std::thread appSide = app.answersRestore();
    QTest::keyClick(field, Qt::Key_Return);
    // Keeps the event loop running for up to 30 seconds. The wait also ends when the model stops
    // working without an outcome, so a failed restore is reported at once instead of after the
    // full time.
    const bool ended = QTest::qWaitFor([&] { return model.outcome().has_value() || !model.isWorking(); }, 30000);
    // Has to come before the join: a run that is still open is ended here, so the app's thread is
    // not left waiting for a message and join() can return.
    if (!app.helper->finished()) app.helper->cancelIfUnfinishedAndClose();
    appSide.join();
    // Asserted after the join and not earlier: a failing ASSERT returns from the test, and
    // destroying a std::thread that is still joinable ends the whole program.
    ASSERT_TRUE(ended && model.outcome()) << model.status();
    QApplication::processEvents();

    // The label's parent is the page it stands on, so this checks that the success page is the
    // current one and not just that its text exists.
    EXPECT_EQ(window.currentPage(), visibleLabel(window, "successTitle")->parentWidget());
    EXPECT_EQ(shownText(window, "successTitle"), "This computer is restored");
    EXPECT_EQ(shownText(window, "successLine"), "1 item, its groups and organizations are back.");
    // Under it, by name, the credentials no backup holds: the person learns it here, not later.
    const QString behind = shownText(window, "successReach");
    for (const char* label : {"Cloudflare API token", "GitHub operator token", "Stripe restricted key", "Ledgerline webhook secret"})
        EXPECT_TRUE(behind.contains(QString::fromUtf8(label))) << label;
    // The signing entry was in the backup made above, so it must not be named among the
    // credentials still to be set up.
    EXPECT_FALSE(behind.contains("release manifest signing key")) << "it came back";
    ASSERT_NE(window.primaryButton(), nullptr);
    EXPECT_EQ(window.primaryButton()->text(), QObject::tr("Done"));
    EXPECT_TRUE(window.primaryButton()->isDefault());
    EXPECT_EQ(buttonNamed(window, "Close"), nullptr) << "the last screen ends with Done alone";
    EXPECT_FALSE(closed) << "the run waits for the person";
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_TRUE(closed) << "Return presses Done, which ends the run";
}

// The words of another set (the backup's words of personal recovery, after a restore) recorded
// for an old archive: refused before anything reaches the app, with the sentence that names the
// words wanted; then the archive's own Recovery Phrase is recorded.
TEST(RecoveryHelperWindow, WordsThatDoNotOpenTheArchiveAreRefusedAndNothingIsStored) {
    testing::offscreenApplication();
    const std::vector<std::string> backupWords = phraseOf(0x44);
    const std::vector<std::string> archiveWords = phraseOf(0x55);
    const Bytes archiveRoot(32, 0x55);
    AppEnd app(RecoveryIsolationPurpose::recordPhrase);
    // The request names the key the words must lead to: the key id is derived from the same 32
    // bytes that phraseOf(0x55) encodes. The words of 0x44 lead to another key.
    app.main->send(RecoveryProcessPhraseRequestPayload{PhraseRootDomain::personal(), {RecipientKeyCrypto::publicKey(archiveRoot).keyId()}});
    RecoveryHelperModel model(app.helper);
    RecoveryHelperWindow window(model);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    typeIntoGrid(window, backupWords);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The refusal comes after the first entry, before the person is asked to type the words a
    // second time.
    EXPECT_EQ(model.phraseRecordingStep(), PhraseRecordingStep::enterPhrase);
    EXPECT_EQ(model.status(), RecoveryHelperModel::wrongWordsMessage(PhraseRootDomain::personal()));
    // Spelled out in full besides the comparison above, which would still pass if
    // wrongWordsMessage changed its wording.
    EXPECT_EQ(model.status(),
              "These words do not open this archive, so nothing was stored. It opens with your Recovery Phrase: the 24 words written "
              "down when the phrase was set up in Recovery, not the backup's words of personal recovery.");
    EXPECT_TRUE(visibleLabel(window, "statusLine")->styleSheet().contains("color"));
    EXPECT_EQ(RecoveryHelperModel::wrongWordsMessage(PhraseRootDomain("acme-app")),
              "These words do not open this archive, so nothing was stored. It opens with the Recovery Phrase of the project acme-app.");

    typeIntoGrid(window, archiveWords);
    // The words have been typed but not yet submitted, so it is the editing that clears the red.
    EXPECT_FALSE(visibleLabel(window, "statusLine")->styleSheet().contains("color")) << "editing the words ends the refusal";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(model.phraseRecordingStep(), PhraseRecordingStep::confirmPhrase) << model.status();
    typeIntoGrid(window, archiveWords);
    // The first thing the app receives is the archive's root: the backup's words never left.
    std::thread appSide([&] {
        // Messages arrive in the order they were sent, so a root sent for the refused words would
        // turn up here in place of the archive's.
        auto stored = app.main->receive<RecoveryProcessPhraseRootPayload>();
        EXPECT_TRUE(stored.root.equals(SecretBytes(ByteView(archiveRoot))));
        app.main->send(RecoveryProcessCompletionPayload{RecoveryProcessCompletionResult::phraseStored});
        // The helper's last message says that the phrase was recorded, which tells this purpose
        // from a phrase newly created.
        EXPECT_EQ(app.main->receive<RecoveryProcessCompletionPayload>().result, RecoveryProcessCompletionResult::phraseRecorded);
    });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    appSide.join();
    EXPECT_TRUE(model.finishPhraseFlow()) << model.status();
}

// Whatever the window system (here offscreen, as on Wayland), every screen that shows or takes
// the words says who can read it; the window offers no maximize.
TEST(RecoveryHelperWindow, EveryWordScreenSaysWhoCanReadIt) {
    testing::offscreenApplication();
    const QString sentence = QStringLiteral(
        "Programs running as you can still read this window and the keys you type: any program on X11, one standing in for the "
        "compositor on Wayland, and a keyboard logger of the desktop. Closing an agent's terminal does not end what it started: log "
        "out and back in, and start no agent, before the words show.");
    // Fails unless the notice is there, in these words, on the page being shown. The screen's name
    // goes into each message, since the same checks run for several screens. The ASSERT leaves the
    // lambda alone, so the screens after a failed one are still checked.
    auto noNotice = [&](RecoveryHelperWindow& window, const char* screen) {
        QApplication::processEvents();
        QLabel* notice = visibleLabel(window, QStringLiteral("exposureNotice"));
        ASSERT_NE(notice, nullptr) << screen;
        EXPECT_EQ(notice->text(), sentence) << screen;
        // The notice has to belong to the current page itself and not to some part of the window
        // around it.
        EXPECT_TRUE(window.currentPage()->isAncestorOf(notice)) << screen;
        EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint)) << screen;
        EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowCloseButtonHint)) << screen;
    };
    {
        AppEnd app(RecoveryIsolationPurpose::createPhrase);
        app.main->send(RecoveryProcessPhraseRequestPayload{PhraseRootDomain::personal()});
        RecoveryHelperModel model(app.helper);
        RecoveryHelperWindow window(model);
        window.show();
        noNotice(window, "create, shown");
        // Moves the model to the typing step without a click, so the second check sees the other
        // word screen of the same window.
        model.beginPhraseConfirmation();
        noNotice(window, "create, typed back");
    }
    {
        AppEnd app(RecoveryIsolationPurpose::recordPhrase);
        app.main->send(RecoveryProcessPhraseRequestPayload{PhraseRootDomain("acme-app")});
        RecoveryHelperModel model(app.helper);
        RecoveryHelperWindow window(model);
        window.show();
        noNotice(window, "record");
    }
    // These two purposes need no phrase request, so the model is built straight after the AppEnd.
    // The factory gives no pending store, as in the enrollment test above.
    for (const auto purpose : {RecoveryIsolationPurpose::enrollPersonal, RecoveryIsolationPurpose::restorePersonal}) {
        AppEnd app(purpose);
        RecoveryHelperModel model(app.helper, RecoveryHelperModelServices{.makePendingStore = [] {
                                      return std::unique_ptr<PersonalRecoveryPendingEnrollmentStore>();
                                  }});
        RecoveryHelperWindow window(model);
        window.show();
        noNotice(window, purpose == RecoveryIsolationPurpose::enrollPersonal ? "enroll" : "restore");
    }
}

// The screens as PNGs, for a person to look at: run only when VANTLE_RECOVERY_SCREENSHOTS names a
// folder, in the palette VANTLE_SHOTS_SCHEME names (dark or light) and at the scale of the run's
// QT_SCALE_FACTOR.
TEST(RecoveryHelperWindow, ScreensAsPictures) {
    const char* folder = std::getenv("VANTLE_RECOVERY_SCREENSHOTS");
    // A variable that is set but empty counts as not set.
    if (folder == nullptr || *folder == '\0') GTEST_SKIP() << "VANTLE_RECOVERY_SCREENSHOTS names no folder";
    testing::offscreenApplication();
    const char* scheme = std::getenv("VANTLE_SHOTS_SCHEME");
    // Any value other than "dark", or none at all, gives the light palette.
    const bool dark = scheme != nullptr && std::string_view(scheme) == "dark";
    DesktopPalette::apply(dark ? ColorScheme::dark : ColorScheme::light);
    // For the dark palette at a scale of 2 this is "-dark-2x", so the restore screen becomes
    // "rechelper-restore-dark-2x.png". Runs with other palettes or scales then write other files
    // into the same folder.
    const QString suffix = QStringLiteral("-%1-%2x").arg(dark ? "dark" : "light").arg(qEnvironmentVariable("QT_SCALE_FACTOR", "1"));
    auto shoot = [&](RecoveryHelperWindow& window, const QString& name) {
        // Lets a pending page change or layout finish first, so that the picture shows the new
        // screen and not the one before.
        QApplication::processEvents();
        window.grab().save(QString::fromUtf8(folder) + "/rechelper-" + name + suffix + ".png");
    };
    {
        AppEnd app(RecoveryIsolationPurpose::createPhrase);
        app.main->send(RecoveryProcessPhraseRequestPayload{PhraseRootDomain("acme-app")});
        RecoveryHelperModel model(app.helper);
        RecoveryHelperWindow window(model);
        // The same size for every picture, in logical pixels, so that they can be laid side by
        // side.
        window.setFixedSize(760, 620);
        window.show();
        shoot(window, "create-display-project");
        const std::vector<std::string> words = wordsOf(*model.displayedPhrase());
        model.beginPhraseConfirmation();
        // The model is filled directly here, as typing is covered by the tests above. Index 6, the
        // seventh word, gets a wrong value; the rest are right.
        for (std::size_t i = 0; i < 24; ++i) model.setConfirmationWord(i, i == 6 ? (words[i] == "zoo" ? "abandon" : "zoo") : words[i]);
        model.confirmPhraseCreation();
        shoot(window, "create-confirm-mismatch");
        // Putting this one word right is enough, as the other 23 are still in the model; the
        // second confirmation below then goes through to the app.
        model.setConfirmationWord(6, words[6]);
        std::thread appSide([&] {
            (void)app.main->receive<RecoveryProcessPhraseRootPayload>();
            app.main->send(RecoveryProcessCompletionPayload{RecoveryProcessCompletionResult::phraseStored});
            (void)app.main->receive<RecoveryProcessCompletionPayload>();
        });
        model.confirmPhraseCreation();
        appSide.join();
        shoot(window, "create-success-project");
    }
    {
        AppEnd app(RecoveryIsolationPurpose::recordPhrase);
        app.main->send(
            RecoveryProcessPhraseRequestPayload{PhraseRootDomain::personal(), {RecipientKeyCrypto::publicKey(Bytes(32, 0x55)).keyId()}});
        RecoveryHelperModel model(app.helper);
        RecoveryHelperWindow window(model);
        window.setFixedSize(760, 620);
        window.show();
        shoot(window, "record-first-personal");
        // The request asks for the key of the 0x55 bytes, so this phrase is refused and the
        // picture shows the refusal.
        const std::vector<std::string> other = phraseOf(0x44);
        for (std::size_t i = 0; i < 24; ++i) model.setConfirmationWord(i, other[i]);
        model.acceptFirstPhraseEntry();
        shoot(window, "record-refused-for-archive");
        const std::vector<std::string> right = phraseOf(0x55);
        for (std::size_t i = 0; i < 24; ++i) model.setConfirmationWord(i, right[i]);
        model.acceptFirstPhraseEntry();
        shoot(window, "record-second-personal");
        // The words are set a second time for the repeated entry, which has to match the first
        // before anything is stored.
        for (std::size_t i = 0; i < 24; ++i) model.setConfirmationWord(i, right[i]);
        std::thread appSide([&] {
            (void)app.main->receive<RecoveryProcessPhraseRootPayload>();
            app.main->send(RecoveryProcessCompletionPayload{RecoveryProcessCompletionResult::phraseStored});
            (void)app.main->receive<RecoveryProcessCompletionPayload>();
        });
        model.recordConfirmedPhrase();
        appSide.join();
        shoot(window, "record-recorded-personal");
    }
    {
        // The restore refused for a copy with a second name and for a half copy: what the person reads.
        PersonalRecoveryFixture::AdmittedFolders folders;
        std::string phrase;
        {
            const PersonalRecoveryEngine engine(folders.coordinator());
            std::vector<RecoveryVaultInventoryInput> items;
            items.push_back(RecoveryVaultFixture::item("vt:release-signing", std::string(300, 'k')));
            phrase = PersonalRecoveryFixture::enrolledPhrase(engine, folders.admission(), items);
        }
        const std::filesystem::path linked = folders.tree() / "Backup linked";
        std::filesystem::copy(folders.replicaA(), linked, std::filesystem::copy_options::recursive);
        // The second name lies outside the copied folder, so the copy looks complete in a listing;
        // what differs is that its vault.json is now a file with two links.
        std::filesystem::create_hard_link(linked / "vault.json", folders.tree() / "vault.json.snapshot");
        const std::filesystem::path half = folders.tree() / "Backup half";
        std::filesystem::copy(folders.replicaA(), half, std::filesystem::copy_options::recursive);
        // The half copy keeps its other files but lacks vault.json.
        std::filesystem::remove(half / "vault.json");
        for (const auto& [name, folder] : {std::pair{"restore-hard-link", linked}, std::pair{"restore-half-copy", half}}) {
            AppEnd app(RecoveryIsolationPurpose::restorePersonal);
            RecoveryHelperModel model(app.helper);
            RecoveryHelperWindow window(model);
            window.setFixedSize(760, 620);
            window.show();
            model.openFolderPanel = [folder = folder](const RecoveryFolderPanelRequest&,
                                                      std::function<void(std::vector<std::filesystem::path>)> chosen) { chosen({folder}); };
            model.chooseVault();
            model.setPhrase(phrase);
            model.restore();
            // Waits for the work to end, whatever the result, since the picture is of the message
            // that follows. The helper is closed next if the run is still open.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !model.isWorking(); }, 30000));
            if (!app.helper->finished()) app.helper->cancelIfUnfinishedAndClose();
            shoot(window, QString::fromUtf8(name));
        }
    }
    // The enrollment and restore screens as they first appear, with nothing chosen or typed; the
    // enrollment one is shown without a pending store.
    for (const auto purpose : {RecoveryIsolationPurpose::enrollPersonal, RecoveryIsolationPurpose::restorePersonal}) {
        AppEnd app(purpose);
        RecoveryHelperModel model(app.helper, RecoveryHelperModelServices{.makePendingStore = [] {
                                      return std::unique_ptr<PersonalRecoveryPendingEnrollmentStore>();
                                  }});
        RecoveryHelperWindow window(model);
        window.setFixedSize(760, 620);
        window.show();
        shoot(window, purpose == RecoveryIsolationPurpose::enrollPersonal ? "enroll" : "restore");
    }
}

}  // namespace
}  // namespace vantle
