/*
 * Shows a batch of project keys for confirmation before they are taken in, and reports the answer
 * as a bool. A view object supplies the message, the row list and the button titles, and the
 * constructor lays them out once, with no later refresh. The dialog reaches the review logic
 * through install, which registers the static present function; present then runs a dialog for the
 * view it is given.
 */
#include "VantleUI/Prompts/ProjectKeysBatchIngestReviewDialog.h"

#include "VantleUI/Prompts/PromptWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace vantle {

namespace {

// The row list: as large as its frame asks where there is room, as small as its least frame
// where there is not, scrolling both ways.
class RowList final : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    // The preferred size is fixed and does not grow with the number of rows; longer lists scroll.
    QSize sizeHint() const override {
        return {ProjectKeysBatchIngestReviewDialog::rowListWidth, ProjectKeysBatchIngestReviewDialog::rowListHeight};
    }
    // Lets the layout shrink the list below its preferred size on a small screen, so the text and
    // buttons keep their room.
    QSize minimumSizeHint() const override {
        return {ProjectKeysBatchIngestReviewDialog::rowListMinimumWidth, ProjectKeysBatchIngestReviewDialog::rowListMinimumHeight};
    }
};

}  // namespace

ProjectKeysBatchIngestReviewDialog::ProjectKeysBatchIngestReviewDialog(const ProjectKeysBatchIngestReviewView& view, QWidget* parent)
    : ReviewAlertDialog("project-key-ingest-review", title, Sizing::fitsTheScreen, parent) {
    // The local variable hides the method of the same name, so the call needs the explicit this.
    QVBoxLayout* outer = this->outer();

    // The alert's icon, message and informative text.
    QHBoxLayout* top = addAlertRow();
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    texts->addWidget(headline(QString::fromStdString(view.message()), "project-key-ingest-message"));
    QLabel* informative = PromptWidgets::label(this, "project-key-ingest-informative", QString::fromStdString(view.informativeText()));
    informative->setWordWrap(true);
    // Plain text stops Qt from detecting markup in the text and rendering it as rich text.
    informative->setTextFormat(Qt::PlainText);
    texts->addWidget(informative);
    top->addLayout(texts, 1);

    // Every row, as plain text: names only, readable and selectable, never editable.
    auto* rows = new RowList(this);
    rows->setObjectName("project-key-ingest-rows");
    rows->setReadOnly(true);
    // Must follow setReadOnly, which resets the interaction flags itself; in the other order
    // keyboard selection could be lost.
    rows->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Keeps each row on one line, so a long name scrolls sideways instead of looking like two
    // rows.
    rows->setLineWrapMode(QPlainTextEdit::NoWrap);
    rows->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    rows->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    rows->setFrameShape(QFrame::StyledPanel);
    rows->setFrameShadow(QFrame::Sunken);
    QFont list = PromptWidgets::monospaced(font(), QFont::Normal);
    list.setPointSize(12);
    rows->setFont(list);
    rows->document()->setDocumentMargin(8);
    rows->viewport()->setAutoFillBackground(false);
    rows->setPlainText(QString::fromStdString(view.rowList()));
    // The stretch factor gives the list the spare height when the dialog grows.
    outer->addWidget(rows, 1);

    addButtons(QString::fromStdString(std::string(ProjectKeysBatchIngestReviewView::cancelButtonTitle)),
               QString::fromStdString(ProjectKeysBatchIngestReviewView::continueButtonTitle()), "project-key-ingest-cancel",
               "project-key-ingest-continue");
}

bool ProjectKeysBatchIngestReviewDialog::present(const ProjectKeysBatchIngestReviewView& view) {
    return run<ProjectKeysBatchIngestReviewDialog>(view);
}

// Registering a static function means no dialog exists until a review is actually presented.
void ProjectKeysBatchIngestReviewDialog::install() {
    ProjectKeysBatchIngestReview::installPresenter(&ProjectKeysBatchIngestReviewDialog::present);
}

}  // namespace vantle
