#include "VantleUI/Prompts/ProjectKeysBatchIngestReviewDialog.h"

#include "VantleUI/Prompts/ActionPromptWindow.h"
#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Shell/QtStartup.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace vantle {

namespace {

// The row list: as large as its frame asks where there is room, as small as its least frame
// where there is not, scrolling both ways.
class RowList final : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    QSize sizeHint() const override {
        return {ProjectKeysBatchIngestReviewDialog::rowListWidth, ProjectKeysBatchIngestReviewDialog::rowListHeight};
    }
    QSize minimumSizeHint() const override {
        return {ProjectKeysBatchIngestReviewDialog::rowListMinimumWidth, ProjectKeysBatchIngestReviewDialog::rowListMinimumHeight};
    }
};

}  // namespace

ProjectKeysBatchIngestReviewDialog::ProjectKeysBatchIngestReviewDialog(const ProjectKeysBatchIngestReviewView& view, QWidget* parent)
    : QDialog(parent) {
    setObjectName("project-key-ingest-review");
    setWindowTitle(title);
    setModal(true);
    // Above other windows; it can be closed (a cancel) and resized, so that it fits a small screen.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setSizeGripEnabled(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(12);

    // The alert's icon, message and informative text.
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    QLabel* icon = PromptWidgets::label(this);
    const QIcon appIcon = QApplication::windowIcon();
    icon->setPixmap((appIcon.isNull() ? style()->standardIcon(QStyle::SP_MessageBoxInformation) : appIcon).pixmap(32, 32));
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    QLabel* message = PromptWidgets::label(this, "project-key-ingest-message", QString::fromStdString(view.message()));
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    message->setFont(bold);
    message->setWordWrap(true);
    texts->addWidget(message);
    QLabel* informative = PromptWidgets::label(this, "project-key-ingest-informative", QString::fromStdString(view.informativeText()));
    informative->setWordWrap(true);
    informative->setTextFormat(Qt::PlainText);
    texts->addWidget(informative);
    top->addLayout(texts, 1);
    outer->addLayout(top);

    // Every row, as plain text: names only, readable and selectable, never editable.
    auto* rows = new RowList(this);
    rows->setObjectName("project-key-ingest-rows");
    rows->setReadOnly(true);
    rows->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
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
    outer->addWidget(rows, 1);

    const PromptWidgets::ButtonRow buttons =
        PromptWidgets::buttonRow(this, QString::fromStdString(std::string(ProjectKeysBatchIngestReviewView::cancelButtonTitle)),
                                 QString::fromStdString(ProjectKeysBatchIngestReviewView::continueButtonTitle()),
                                 "project-key-ingest-cancel", "project-key-ingest-continue");
    // Return presses the button in focus, so Return on Cancel cancels; Escape always does.
    buttons.cancel->setAutoDefault(true);
    connect(buttons.primary, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttons.cancel, &QPushButton::clicked, this, &QDialog::reject);
    outer->addLayout(buttons.row);
}

void ProjectKeysBatchIngestReviewDialog::showEvent(QShowEvent* event) {
    // As large as its content asks, never beyond the screen's free area: the list takes what is lost.
    if (const QScreen* screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        const QSize margin = frameGeometry().size() - size();
        const QSize room(std::max(available.width() - margin.width(), 1), std::max(available.height() - margin.height(), 1));
        resize(sizeHint().boundedTo(room).expandedTo(minimumSizeHint().boundedTo(room)));
    }
    QDialog::showEvent(event);
    ActionPromptPlacement::positionTopRight(*this);
    // As an alert's first button, the continue button starts with the keyboard.
    if (auto* proceed = findChild<QPushButton*>("project-key-ingest-continue")) proceed->setFocus();
    raise();
    activateWindow();
}

bool ProjectKeysBatchIngestReviewDialog::present(const ProjectKeysBatchIngestReviewView& view) {
    QtStartup::ensureLaneApplication();
    ProjectKeysBatchIngestReviewDialog dialog(view);
    return dialog.exec() == QDialog::Accepted;
}

void ProjectKeysBatchIngestReviewDialog::install() {
    ProjectKeysBatchIngestReview::installPresenter(&ProjectKeysBatchIngestReviewDialog::present);
}

}  // namespace vantle
