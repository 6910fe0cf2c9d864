#include "VantleRecoveryHelper/RecoveryHelperModel.h"
#include "VantleRecoveryWriter/Pending/PersonalRecoveryPendingEnrollmentStore.h"
#include "VantleRecoveryProtocol/MnemonicRecovery.h"
#include "VantleUI/OffscreenApplication.h"
#include "VantleUI/RecoveryHelper/NoClipboardFields.h"
#include "VantleUI/RecoveryHelper/PhraseGrids.h"
#include "VantleUI/RecoveryHelper/RecoveryHelperWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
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

// The app's end of one run (the test plays it) and the helper's connection.
struct AppEnd {
    int toHelper[2] = {-1, -1};
    int toMain[2] = {-1, -1};
    std::optional<RecoveryProcessPipe> mainPipe;
    std::optional<RecoveryProcessChannel> main;
    std::shared_ptr<RecoveryHelperProcessConnection> helper;

    explicit AppEnd(RecoveryIsolationPurpose purpose) {
        EXPECT_EQ(::pipe2(toHelper, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(toMain, O_CLOEXEC), 0);
        mainPipe.emplace(toMain[0], toHelper[1]);
        std::thread helperSide([this] { helper = RecoveryHelperProcessConnection::connect(toHelper[0], toMain[1]); });
        main.emplace(RecoveryProcessChannel::openAsMain(*mainPipe, "txn_00112233445566778899aabbccddeeff", purpose));
        helperSide.join();
    }
};

QPushButton* buttonNamed(QWidget& window, const QString& text) {
    for (auto* button : window.findChildren<QPushButton*>())
        if (button->text() == text && button->isVisibleTo(&window)) return button;
    return nullptr;
}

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
    std::istringstream in(*model.displayedPhrase());
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    ASSERT_EQ(words.size(), 24u);

    RecoveryHelperWindow window(model);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    buttonNamed(window, QObject::tr("I've saved it — Continue"))->click();
    auto* grid = window.findChild<RecoveryPhraseConfirmationGrid*>();
    ASSERT_NE(grid, nullptr);
    // Words 7 and 12 wrong; the rest right.
    for (int i = 0; i < 24; ++i) {
        std::string typed = words[static_cast<std::size_t>(i)];
        if (i == 6 || i == 11) typed = typed == "zoo" ? "abandon" : "zoo";
        grid->field(i)->setFocus();
        QTest::keyClicks(grid->field(i), QString::fromStdString(typed));
    }
    QPushButton* confirm = buttonNamed(window, QObject::tr("Confirm Phrase"));
    ASSERT_TRUE(confirm != nullptr && confirm->isEnabled());
    confirm->setFocus();
    QTest::keyClick(confirm, Qt::Key_Space);
    EXPECT_EQ(model.confirmationMismatchIndexes(), (std::set<int>{6, 11}));
    EXPECT_EQ(QApplication::focusWidget(), grid->field(6));
    EXPECT_FALSE(grid->field(6)->masksValue()) << "the word being put right is shown";
    EXPECT_TRUE(grid->field(0)->masksValue());
    EXPECT_TRUE(grid->field(11)->masksValue());
    // Editing it takes its mark away; the other stays.
    QTest::keyClick(grid->field(6), Qt::Key_Backspace);
    EXPECT_EQ(grid->mismatchIndexes(), (std::set<int>{11}));
}

TEST(RecoveryHelperWindow, TheRestoreScreenEnablesRestoreOnlyWithAVaultAndAPhrase) {
    testing::offscreenApplication();
    AppEnd app(RecoveryIsolationPurpose::restorePersonal);
    RecoveryHelperModel model(app.helper);
    RecoveryHelperWindow window(model);
    window.show();
    // The window's folder panel is replaced by one that chooses a folder at once.
    model.openFolderPanel = [](const RecoveryFolderPanelRequest&, std::function<void(std::vector<std::filesystem::path>)> chosen) {
        chosen({"/mnt"});
    };
    QPushButton* restore = buttonNamed(window, QObject::tr("Restore"));
    ASSERT_NE(restore, nullptr);
    EXPECT_TRUE(showsLabel(window, QObject::tr("No vault selected")));
    EXPECT_TRUE(showsLabel(window, QObject::tr("Choose one authenticated recovery-vault folder.")));
    EXPECT_FALSE(restore->isEnabled());
    auto* field = window.findChild<ClipboardDeniedSecureTextField*>(QStringLiteral("restorePhraseField"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->accessibleName(), QObject::tr("24-word recovery phrase"));
    QTest::keyClicks(field, QStringLiteral("a"));
    EXPECT_FALSE(restore->isEnabled()) << "no vault yet";
    buttonNamed(window, QObject::tr("Choose Vault…"))->click();
    EXPECT_TRUE(showsLabel(window, QObject::tr("Vault selected")));
    EXPECT_TRUE(showsLabel(window, QObject::tr("Enter the 24 words exactly. The phrase stays in this helper.")));
    EXPECT_TRUE(restore->isEnabled());
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_FALSE(restore->isEnabled()) << "an empty field";
    EXPECT_TRUE(model.phrase().empty());
    EXPECT_TRUE(buttonNamed(window, QObject::tr("Close"))->isEnabled());
}

TEST(RecoveryHelperWindow, TheEnrollmentScreenWithoutAPendingStoreOffersTheFoldersAndNoConfirmation) {
    testing::offscreenApplication();
    AppEnd app(RecoveryIsolationPurpose::enrollPersonal);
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
    EXPECT_TRUE(buttonNamed(window, QObject::tr("Choose Two Folders…"))->isEnabled());
    EXPECT_EQ(window.findChild<ClipboardDeniedSecureTextField*>(QStringLiteral("writeDownField"))->isVisibleTo(&window), false)
        << "no words, no confirmation field";
}

}  // namespace
}  // namespace vantle
