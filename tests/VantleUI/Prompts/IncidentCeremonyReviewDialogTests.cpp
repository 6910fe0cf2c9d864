// The incident ceremony review on Qt's offscreen platform: the alert's message is the headline
// and the content holds the chips, reason, chains and footnote in the view's order and texts;
// only the continue button approves, and Cancel, Escape and closing the window do not.

#include "VantleUI/OffscreenApplication.h"
#include "VantleUI/Prompts/ElidedLabel.h"
#include "VantleUI/Prompts/IncidentCeremonyReviewDialog.h"

#include <QTest>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace vantle {
namespace {

// The parts have to agree with each other: the groups hold 2 + 3 = 5 steps in two incidents, and
// the counts add up to the same five, 1 + 2 + 1 + 1. Change one and the headline, chip, connector
// and step checks below need the same change.
IncidentCeremonyReviewView fiveRowView() {
    CredentialIncidentCeremonyPrompt prompt;
    prompt.headline = "Update the incident register \u2014 5 records across 2 incidents.";
    prompt.counts = "1 new exposure \u00B7 2 replaced \u00B7 1 measured dead \u00B7 1 closed";
    prompt.reason = "Rotated after the leak in the CI log";
    // A step's flag marks it as closing. Just one step has it set, which the red text and warning
    // sign checks rely on.
    prompt.groups = {{"the github-token credential", "new incident", true, {{"recorded exposed", false}, {"incident closed", true}}},
                     {"the stripe-key credential",
                      "inc-20260301-0badcafe",
                      false,
                      {{"replaced \u2014 new value stored", false},
                       {"replaced \u2014 new value stored", false},
                       {"old value measured dead at the provider", false}}}};
    return {prompt, "claude-code", "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"};
}

// The search goes through the whole object tree and follows the order of children there, not
// positions on screen, so it also works on a dialog that was never shown.
QStringList texts(const QWidget& root, const QString& objectName) {
    QStringList found;
    for (const QLabel* label : root.findChildren<QLabel*>(objectName)) found << label->text();
    return found;
}

// Answers the review once it is the active modal window.
bool presentAnswering(const std::function<void(IncidentCeremonyReviewDialog&)>& answer) {
    // present() blocks in its own modal loop, so the answer has to come from an event handled
    // inside that loop. The timer and the captured references live on this stack frame, which
    // outlasts the loop.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // The cast gives null while no modal window is up or when it is of another type; such a
        // tick does nothing and the next one looks again.
        auto* dialog = dynamic_cast<IncidentCeremonyReviewDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        // Stopped before the answer runs, so a tick handled while the dialog is closing cannot
        // answer a second time.
        timer.stop();
        answer(*dialog);
    });
    timer.start(10);
    return IncidentCeremonyReviewDialog::present(fiveRowView());
}

TEST(IncidentCeremonyReviewDialog, ShowsTheWholeCeremonyInTheViewsOrder) {
    testing::offscreenApplication();
    const IncidentCeremonyReviewDialog dialog(fiveRowView());
    EXPECT_EQ(dialog.windowTitle(), IncidentCeremonyReviewDialog::title);
    EXPECT_EQ(texts(dialog, "incident-ceremony-headline"),
              QStringList{QString::fromUtf8("Update the incident register \u2014 5 records across 2 incidents.")});
    // The one counts string is split at its middle dots, giving four chips in the same order.
    EXPECT_EQ(texts(dialog, "incident-ceremony-chip"), (QStringList{"1 new exposure", "2 replaced", "1 measured dead", "1 closed"}));
    EXPECT_EQ(texts(dialog, "incident-ceremony-reason"), QStringList{"Rotated after the leak in the CI log"});
    // The last step of each chain gets the rounded corner and the steps before it get the tee: two
    // steps give tee, corner, and three give tee, tee, corner.
    EXPECT_EQ(texts(dialog, "incident-ceremony-step-connector"),
              (QStringList{QString::fromUtf8("\u251C\u2500"), QString::fromUtf8("\u2570\u2500"), QString::fromUtf8("\u251C\u2500"),
                           QString::fromUtf8("\u251C\u2500"), QString::fromUtf8("\u2570\u2500")}));
    EXPECT_EQ(texts(dialog, "incident-ceremony-step").size(), 5);
    // One closing step: red, with its warning sign.
    EXPECT_EQ(texts(dialog, "incident-ceremony-irreversible").size(), 1);
    for (const QLabel* step : dialog.findChildren<QLabel*>("incident-ceremony-step")) {
        const bool closing = step->text() == "incident closed";
        // Comparing with the flag checks both directions: the closing step must be red, and no
        // other step may be.
        EXPECT_EQ(step->palette().color(QPalette::WindowText) == QColor(0xc6, 0x28, 0x28), closing) << step->text().toStdString();
    }
    // The footnote keeps the first 12 of the digest's 64 hex digits and ends in an ellipsis.
    EXPECT_EQ(texts(dialog, "incident-ceremony-footnote"), QStringList{QString::fromUtf8("claude-code \u00B7 sha256:0123456789ab\u2026")});
    ASSERT_NE(dialog.findChild<QWidget*>("incident-ceremony-chain"), nullptr);
    EXPECT_EQ(dialog.findChild<QWidget*>("incident-ceremony-content")->width(), IncidentCeremonyReviewDialog::contentWidth);
    EXPECT_EQ(dialog.findChild<QPushButton*>("incident-ceremony-continue")->text(), "Continue to your password");
    EXPECT_EQ(dialog.findChild<QPushButton*>("incident-ceremony-cancel")->text(), "Cancel");

    // Each chain's target is shown whole beside its title once laid out.
    IncidentCeremonyReviewDialog shown(fiveRowView());
    // Widths and positions mean something only after layout, so this second dialog is really shown
    // and its events are processed before anything is measured.
    shown.show();
    QApplication::processEvents();
    QStringList targets;
    for (const ElidedLabel* target : shown.findChildren<ElidedLabel*>("incident-ceremony-group-target")) {
        EXPECT_GT(target->width(), 0);
        // A child's geometry is in its parent's coordinates, so the right edge can be compared
        // with the parent's width directly.
        EXPECT_LE(target->geometry().right(), target->parentWidget()->width()) << "the target lies inside the chain";
        // Asks for the text as it appears at the laid-out width; a shortened target would differ
        // from the full strings expected below.
        targets << target->shownText(target->width());
    }
    EXPECT_EQ(targets, (QStringList{"new incident", "inc-20260301-0badcafe"}));
    // Saves a picture only when the variable names a file; the checks do not depend on it.
    if (const char* grab = std::getenv("VANTLE_REVIEW_GRAB")) shown.grab().save(grab);
    shown.close();

    // No reason, no reason line.
    IncidentCeremonyReviewView quiet = fiveRowView();
    quiet.prompt.reason.clear();
    // The temporary dialog lives until the end of the full expression, and the texts are copied
    // out of its labels before it goes.
    EXPECT_TRUE(texts(IncidentCeremonyReviewDialog(quiet), "incident-ceremony-reason").isEmpty());
}

// Each case opens a fresh dialog through presentAnswering, so one answer cannot carry over into
// the next.
TEST(IncidentCeremonyReviewDialog, OnlyContinueApproves) {
    testing::offscreenApplication();
    EXPECT_TRUE(presentAnswering([](IncidentCeremonyReviewDialog& d) {
        QTest::mouseClick(d.findChild<QPushButton*>("incident-ceremony-continue"), Qt::LeftButton);
    }));
    EXPECT_FALSE(presentAnswering([](IncidentCeremonyReviewDialog& d) { d.findChild<QPushButton*>("incident-ceremony-cancel")->click(); }));
    EXPECT_FALSE(presentAnswering([](IncidentCeremonyReviewDialog& d) { d.close(); }));
    EXPECT_FALSE(presentAnswering([](IncidentCeremonyReviewDialog& d) {
        // Sent straight to the dialog, so the result does not depend on which child has the focus.
        // Delivery is synchronous, which lets the event live on the stack.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&d, &escape);
    }));
}

}  // namespace
}  // namespace vantle
