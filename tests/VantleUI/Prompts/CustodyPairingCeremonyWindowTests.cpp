// The custody pairing ceremony window without pixels: what its view state shows per phase, that
// Close always works, and that every way the window ends dismisses the model at most once and
// tells the owner once. The model runs on real files (registry, pairing records); no relay call
// is made, since the poll turns are never fired.
//
// With VANTLE_PROMPT_SCREENSHOTS set to a folder, the window is also saved there as a PNG.

#include "VantleUI/OffscreenApplication.h"
#include "VantleUI/Prompts/CustodyPairingCeremonyWindow.h"
#include "VantleUI/Prompts/CustodyCeremonyFixture.h"

#include "support/PromptShots.h"
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cstdlib>

namespace vantle {
namespace {

using Stage = CustodyPairingCeremonyStage;
using testing::Ceremony;

TEST(CustodyPairingCeremonyView, WordsAreJoinedByADotBetweenTwoSpaces) {
    EXPECT_EQ(CustodyPairingCeremonyViewState::joinedWords({"amber", "bison", "cedar"}), "amber  \u00B7  bison  \u00B7  cedar");
    EXPECT_EQ(CustodyPairingCeremonyViewState::joinedWords({}), "");
}

TEST(CustodyPairingCeremonyView, EachPhaseShowsItsHeadingIconWordsAndButtons) {
    Ceremony responder(true);
    ASSERT_EQ(responder.model->phase(), Stage::compareWords);
    auto state = CustodyPairingCeremonyViewState::of(*responder.model);
    EXPECT_EQ(state.heading, "Compare the six words");
    EXPECT_EQ(state.iconName, "text.bubble");
    EXPECT_EQ(state.body, "Read these words aloud with Avery. Confirm only when both screens match exactly.");
    ASSERT_TRUE(state.words);
    EXPECT_EQ(state.words, CustodyPairingCeremonyViewState::joinedWords(responder.model->sasWords()));
    EXPECT_EQ(responder.model->sasWords().size(), 6u);
    EXPECT_TRUE(state.showsPrimary);
    EXPECT_EQ(state.primaryLabel, "Approve");
    EXPECT_TRUE(state.primaryEnabled);
    EXPECT_FALSE(state.showsProgress);

    // Busy: the primary button waits, Close does not.
    responder.holdJobs = true;
    responder.model->performPrimary();
    state = CustodyPairingCeremonyViewState::of(*responder.model);
    EXPECT_TRUE(state.showsProgress);
    EXPECT_FALSE(state.primaryEnabled);
    EXPECT_TRUE(state.closeEnabled);

    Ceremony initiator(false);
    state = CustodyPairingCeremonyViewState::of(*initiator.model);
    EXPECT_EQ(state.heading, "Confirm each other\u2019s devices");
    EXPECT_EQ(state.iconName, "person.2.badge.key");
    EXPECT_FALSE(state.words) << "no words box before there are words";
    EXPECT_EQ(state.primaryLabel, "Start pairing");

    // No group: the reason is the heading, and only Close shows.
    initiator.registry.remove("payments-group");
    initiator.model = std::make_shared<CustodyPairingCeremonyModel>(
        "payments", CustodyPairingCeremonyModel::Ports{initiator.registry,
                                                       {},
                                                       initiator.store,
                                                       nullptr,
                                                       nullptr,
                                                       [](CustodyPairingCeremonyModel::Job job) { job(); },
                                                       [](CustodyPairingCeremonyModel::Job job) { job(); },
                                                       [](std::chrono::milliseconds, CustodyPairingCeremonyModel::Job) {},
                                                       [] { return std::chrono::system_clock::now(); }});
    initiator.model->bootstrap();
    state = CustodyPairingCeremonyViewState::of(*initiator.model);
    EXPECT_EQ(state.heading, "No project group found for 'payments'.");
    EXPECT_EQ(state.iconName, "exclamationmark.triangle");
    EXPECT_FALSE(state.showsPrimary);
    EXPECT_TRUE(state.closeEnabled);
}

TEST(CustodyPairingCeremonyWindow, EveryEndDismissesOnceAndNotifiesTheOwnerOnce) {
    testing::offscreenApplication();
    {
        Ceremony responder(true);
        int closes = 0;
        CustodyPairingCeremonyWindow window(responder.model, [&] { ++closes; });
        EXPECT_EQ(window.windowTitle(), "Payments \u2014 Confirm devices");
        EXPECT_EQ(window.width(), CustodyPairingCeremonyWindow::fixedWidth);
        auto* words = window.findChild<QLabel*>("custody-words");
        ASSERT_NE(words, nullptr);
        EXPECT_EQ(words->text().toStdString(), CustodyPairingCeremonyViewState::joinedWords(responder.model->sasWords()));
        EXPECT_TRUE(words->textInteractionFlags() & Qt::TextSelectableByMouse);
        testing::savePromptShot(window, "custody-pairing-compare-words");

        window.findChild<QPushButton*>("custody-close")->click();
        QTest::keyClick(&window, Qt::Key_Escape);
        window.close();
        QApplication::processEvents();
        EXPECT_EQ(closes, 1);
        EXPECT_TRUE(responder.model->wasDismissed());
    }
    {
        // The ceremony ends inside the model: the window ends by itself, once.
        Ceremony responder(true);
        int closes = 0;
        CustodyPairingCeremonyWindow window(responder.model, [&] { ++closes; });
        responder.model->dismiss();
        QApplication::processEvents();
        EXPECT_TRUE(window.didFinish());
        window.findChild<QPushButton*>("custody-close")->click();
        QApplication::processEvents();
        EXPECT_EQ(closes, 1);
    }
}

TEST(CustodyPairingCeremonyWindow, ReturnWithNoButtonInFocusPressesThePrimaryButtonOnlyWhileItIsEnabled) {
    testing::offscreenApplication();
    Ceremony responder(true);
    responder.holdJobs = true;
    CustodyPairingCeremonyWindow window(responder.model, [] {});
    window.showPrompt();
    QApplication::processEvents();
    // Close, when it has the focus, takes Return itself (the prompts' table test).
    if (QWidget* focused = window.focusWidget()) focused->clearFocus();
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_TRUE(responder.model->isBusy()) << "Return did not approve";
    ASSERT_EQ(responder.held.size(), 1u);
    // Busy: the primary button is disabled, so a second Return starts nothing.
    QTest::keyClick(&window, Qt::Key_Enter);
    EXPECT_EQ(responder.held.size(), 1u);
    EXPECT_FALSE(window.didFinish());
    window.closeSilently();
}

}  // namespace
}  // namespace vantle
