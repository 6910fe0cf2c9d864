// The batch ingest review on Qt's offscreen platform: the alert's message and text are the view's,
// the list holds every row and cannot be edited, and only the continue button goes on; Cancel,
// Escape and closing the window do not.

#include "VantleUI/OffscreenApplication.h"
#include "VantleUI/Prompts/ProjectKeysBatchIngestReviewDialog.h"

#include <QTest>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace vantle {
namespace {

// Three rows over two projects, with demo named twice, so the counts in the message differ:
// counting rows as projects would give 3 and not 2.
ProjectKeysBatchIngestReviewView threeRowView() {
    return {
        ProjectKeyPlan(ProjectKeyPlanKind::ingest, "Rotate the test keys", "claude-code",
                       {{"demo", "API_KEY", std::nullopt}, {"demo", "DB_PASSWORD", std::nullopt}, {"billing", "STRIPE_KEY", std::nullopt}},
                       std::nullopt),
        "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"};
}

// A missing label comes back as a text with its name, so the comparison fails readably instead of
// dereferencing null.
QString labelText(const QWidget& root, const QString& name) {
    const auto* label = root.findChild<QLabel*>(name);
    return label ? label->text() : QString("<no %1>").arg(name);
}

// Presenting blocks until the dialog is answered, so the answer has to come from inside its event
// loop. The timer looks every 10 ms for the dialog, hands it to the callback once, and the result
// of present is returned.
bool presentAnswering(const std::function<void(ProjectKeysBatchIngestReviewDialog&)>& answer) {
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // The cast gives null while no modal window is up or when another kind is, and that tick
        // is skipped.
        auto* dialog = dynamic_cast<ProjectKeysBatchIngestReviewDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        // Stopped before answering, so that a callback which runs events itself cannot be entered
        // a second time.
        timer.stop();
        answer(*dialog);
    });
    timer.start(10);
    return ProjectKeysBatchIngestReviewDialog::present(threeRowView());
}

TEST(ProjectKeysBatchIngestReviewDialog, ShowsEveryRowAndWhoAsksWithoutLettingTheListBeEdited) {
    testing::offscreenApplication();
    const ProjectKeysBatchIngestReviewView view = threeRowView();
    // Built but not shown: the texts and hints below are there from construction, so no event loop
    // is needed.
    const ProjectKeysBatchIngestReviewDialog dialog(view);
    EXPECT_EQ(dialog.windowTitle(), ProjectKeysBatchIngestReviewDialog::title);
    EXPECT_EQ(labelText(dialog, "project-key-ingest-message"), "Ingest 3 generated keys across 2 projects");
    EXPECT_EQ(labelText(dialog, "project-key-ingest-informative"), QString::fromStdString(view.informativeText()));
    const auto* rows = dialog.findChild<QPlainTextEdit*>("project-key-ingest-rows");
    ASSERT_NE(rows, nullptr);
    // Rows keep the plan's order and are numbered from 001, with three spaces between the columns.
    EXPECT_EQ(rows->toPlainText(), "row-001   demo   API_KEY\nrow-002   demo   DB_PASSWORD\nrow-003   billing   STRIPE_KEY");
    EXPECT_TRUE(rows->isReadOnly());
    EXPECT_EQ(rows->font().pointSize(), 12);
    EXPECT_EQ(rows->sizeHint(), QSize(ProjectKeysBatchIngestReviewDialog::rowListWidth, ProjectKeysBatchIngestReviewDialog::rowListHeight));
    EXPECT_EQ(dialog.findChild<QPushButton*>("project-key-ingest-continue")->text(), "Continue to your password");
    EXPECT_EQ(dialog.findChild<QPushButton*>("project-key-ingest-cancel")->text(), "Cancel");
}

// A small screen at twice the scale (1366 by 768 pixels, 683 by 384 to the window): the review
// fits it whole, its buttons within reach, and the list scrolls; it can be resized.
TEST(ProjectKeysBatchIngestReviewDialog, FitsASmallScreenAtTwiceTheScale) {
    testing::offscreenApplication();
    ProjectKeysBatchIngestReviewDialog dialog(threeRowView());
    const QSize smallScreen(683, 384);
    EXPECT_LE(dialog.minimumSizeHint().width(), smallScreen.width()) << dialog.minimumSizeHint().width();
    EXPECT_LE(dialog.minimumSizeHint().height(), smallScreen.height()) << dialog.minimumSizeHint().height();
    // The preferred height must exceed the minimum, or the list would have nothing to give up on a
    // low screen.
    EXPECT_GT(dialog.sizeHint().height(), dialog.minimumSizeHint().height()) << "the list gives way first";
    // A dialog with a fixed size would keep its own size here, and the comparison below would
    // fail.
    dialog.resize(dialog.minimumSizeHint());
    EXPECT_EQ(dialog.size(), dialog.minimumSizeHint()) << "not a fixed size";
    EXPECT_TRUE(dialog.isSizeGripEnabled());
    const auto* rows = dialog.findChild<QPlainTextEdit*>("project-key-ingest-rows");
    ASSERT_NE(rows, nullptr);
    // The bar stays in view, so a list cut short by a small window shows that it scrolls.
    EXPECT_EQ(rows->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

// Each call presents a new dialog, so no answer carries over to the next. All three ways out
// besides the continue button have to come back as false.
TEST(ProjectKeysBatchIngestReviewDialog, OnlyContinueGoesOn) {
    testing::offscreenApplication();
    EXPECT_TRUE(presentAnswering([](ProjectKeysBatchIngestReviewDialog& d) {
        QTest::mouseClick(d.findChild<QPushButton*>("project-key-ingest-continue"), Qt::LeftButton);
    }));
    EXPECT_FALSE(
        presentAnswering([](ProjectKeysBatchIngestReviewDialog& d) { d.findChild<QPushButton*>("project-key-ingest-cancel")->click(); }));
    EXPECT_FALSE(presentAnswering([](ProjectKeysBatchIngestReviewDialog& d) { d.close(); }));
    EXPECT_FALSE(presentAnswering([](ProjectKeysBatchIngestReviewDialog& d) {
        // Sent straight to the dialog, so the result does not depend on which child has the
        // keyboard focus.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&d, &escape);
    }));
}

}  // namespace
}  // namespace vantle
