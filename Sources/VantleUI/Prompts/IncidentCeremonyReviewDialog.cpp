/*
 * Builds the modal review of an incident ceremony from a ready-made view and returns the person's
 * choice to the core. The constructor stacks the headline, the tally chips, an optional reason,
 * the chains of steps and the footnote, and adds the buttons last. All wording comes from the
 * view; the helpers here decide only layout, fonts and colours. The content's fixed width is
 * handed to the helpers, which work out row breaks and shortening from it while building, before
 * any layout has run.
 */
#include "VantleUI/Prompts/IncidentCeremonyReviewDialog.h"

#include "VantleUI/Prompts/ElidedLabel.h"
#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Shell/WindowParts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace vantle {

namespace {

QString reviewText(const std::string& value) { return QString::fromStdString(value); }

// Closing steps: red text, and a warning sign after them.
void setIrreversible(QLabel* label) {
    // Changes only the WindowText role of the label's own palette, the one a QLabel paints plain
    // text with, so its other colours stay as inherited.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0xc6, 0x28, 0x28));
    label->setPalette(palette);
}

// The chips at their natural width, in as many rows as the content's width needs.
QWidget* chipRows(QWidget* parent, const std::vector<std::string>& chips, int width) {
    auto* rows = new QWidget(parent);
    rows->setObjectName("incident-ceremony-chips");
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    constexpr int spacing = 6;
    QHBoxLayout* row = nullptr;
    // Pixels taken so far in the current row, gaps between chips included.
    int used = 0;
    for (const std::string& chip : chips) {
        QLabel* label = PromptWidgets::label(rows, "incident-ceremony-chip", reviewText(chip));
        label->setFont(PromptWidgets::caption(parent->font()));
        // The radius is half the chip's height, which rounds its ends fully: a font 16 px high
        // gives a height of 20 and a radius of 10.
        const int height = label->fontMetrics().height() + 4;
        label->setStyleSheet(
            QString("QLabel { padding: 2px 7px; border-radius: %1px; background-color: rgba(128, 128, 128, 0.16); }").arg(height / 2));
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Measured only after the font and the style sheet's padding are set, since both change
        // the size hint that the row breaking relies on.
        const int chipWidth = label->sizeHint().width();
        // Starts a new row when the next chip and its gap would pass the width. With a width of
        // 440 and chips of 200, 150 and 90 px, the first two use 200 + 6 + 150 = 356; the third
        // would reach 452, so it opens a second row. A chip wider than the whole width still gets
        // a row, alone.
        if (row == nullptr || (used > 0 && used + spacing + chipWidth > width)) {
            if (row) row->addStretch(1);
            row = new QHBoxLayout;
            row->setSpacing(spacing);
            column->addLayout(row);
            used = 0;
        }
        row->addWidget(label, 0, Qt::AlignVCenter);
        used += (used > 0 ? spacing : 0) + chipWidth;
    }
    // The last row gets its stretch here, since the loop closes a row only when another follows.
    // Without chips there is no row, and the empty holder widget is returned.
    if (row) row->addStretch(1);
    return rows;
}

// Lays out one group per block: a heading line with the title on the left and the target on the
// right, then one line per step with its connector in front. All labels are children of the
// returned widget, which owns them.
QWidget* chain(QWidget* parent, const std::vector<IncidentCeremonyReviewView::Block>& blocks, int contentWidth) {
    auto* chain = new QWidget(parent);
    chain->setObjectName("incident-ceremony-chain");
    chain->setAccessibleName("incident-ceremony-chain");
    auto* column = new QVBoxLayout(chain);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    for (const IncidentCeremonyReviewView::Block& block : blocks) {
        auto* lines = new QVBoxLayout;
        lines->setSpacing(3);
        auto* heading = new QHBoxLayout;
        heading->setSpacing(8);
        auto* title = new ElidedLabel(Qt::ElideMiddle, 1, chain);
        title->setObjectName("incident-ceremony-group-title");
        QFont semibold = chain->font();
        semibold.setWeight(QFont::DemiBold);
        // Set before the text, because ElidedLabel shortens with the font it has at the moment of
        // setText() or a resize; a later font change alone would not shorten the text again.
        title->setFont(semibold);
        title->setText(reviewText(block.title));
        // The target's width is its text's width plus 2 px, capped at half the content. At a
        // content width of 440, a text of 150 px gets 152, while one of 300 px is held to 220 and
        // shortened in the middle.
        auto* target = new ElidedLabel(Qt::ElideMiddle, 1, chain);
        target->setObjectName("incident-ceremony-group-target");
        target->setFont(PromptWidgets::smallCaption(chain->font()));
        target->setText(reviewText(block.target));
        PromptWidgets::setSecondary(target);
        // The target keeps its whole width up to half the line; the title shortens first.
        target->setFixedWidth(std::min(target->fontMetrics().horizontalAdvance(reviewText(block.target)) + 2, contentWidth / 2));
        // ElidedLabel starts with an ignored horizontal policy and a width hint of 0, so both
        // labels get policies of their own here: the target holds its fixed width and the title
        // grows into what is left.
        target->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        heading->addWidget(title, 1);
        heading->addSpacing(8);
        heading->addWidget(target, 0);
        lines->addLayout(heading);
        for (const IncidentCeremonyReviewView::StepRow& step : block.steps) {
            auto* row = new QHBoxLayout;
            row->setSpacing(6);
            QLabel* connector = PromptWidgets::label(chain, "incident-ceremony-step-connector", reviewText(step.connector));
            connector->setFont(PromptWidgets::monospaced(PromptWidgets::caption(chain->font()), QFont::Normal));
            PromptWidgets::setSecondary(connector, 0.5);
            QLabel* stepText = PromptWidgets::label(chain, "incident-ceremony-step", reviewText(step.text));
            stepText->setFont(PromptWidgets::caption(chain->font()));
            stepText->setWordWrap(true);
            row->addWidget(connector, 0, Qt::AlignTop);
            // A closing step ("incident closed") is short: its sign follows it on the line.
            row->addWidget(stepText, step.isIrreversible ? 0 : 1, Qt::AlignTop);
            if (step.isIrreversible) {
                setIrreversible(stepText);
                QLabel* warning = PromptWidgets::label(chain, "incident-ceremony-irreversible", QString::fromUtf8("\u26A0"));
                warning->setFont(PromptWidgets::smallCaption(chain->font()));
                warning->setToolTip("irreversible");
                setIrreversible(warning);
                row->addWidget(warning, 0, Qt::AlignTop);
                // Takes up the space the unstretched text leaves, so the sign stays beside the
                // text instead of drifting to the right edge.
                row->addStretch(1);
            }
            lines->addLayout(row);
        }
        column->addLayout(lines);
    }
    return chain;
}

}  // namespace

IncidentCeremonyReviewDialog::IncidentCeremonyReviewDialog(const IncidentCeremonyReviewView& view, QWidget* parent)
    : ReviewAlertDialog("incident-ceremony-review", title, Sizing::fixed, parent) {
    QVBoxLayout* outer = this->outer();

    // The alert's icon and message: the headline.
    addAlertRow()->addWidget(headline(reviewText(view.message()), "incident-ceremony-headline"), 1);

    // The content, 440 px wide, as tall as it needs.
    auto* content = new QWidget(this);
    content->setObjectName("incident-ceremony-content");
    content->setFixedWidth(contentWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(12);
    column->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(chipRows(content, view.chips(), contentWidth));
    // Without a reason no label is made, so the column keeps no empty gap for it.
    if (const std::optional<std::string> reason = view.reason()) {
        QLabel* reasonLabel = PromptWidgets::label(content, "incident-ceremony-reason", reviewText(*reason));
        reasonLabel->setWordWrap(true);
        PromptWidgets::setSecondary(reasonLabel);
        column->addWidget(reasonLabel);
    }
    column->addWidget(WindowParts::sunkenDivider(content));
    column->addWidget(chain(content, view.blocks(), contentWidth));
    QLabel* footnote = PromptWidgets::label(content, "incident-ceremony-footnote", reviewText(view.footnote()));
    footnote->setFont(PromptWidgets::smallCaption(font()));
    PromptWidgets::setSecondary(footnote, 0.5);
    column->addWidget(footnote);
    outer->addWidget(content);

    addButtons(reviewText(std::string(IncidentCeremonyReviewView::cancelButtonTitle)),
               reviewText(IncidentCeremonyReviewView::continueButtonTitle()), "incident-ceremony-cancel", "incident-ceremony-continue");
}

bool IncidentCeremonyReviewDialog::present(const IncidentCeremonyReviewView& view) { return run<IncidentCeremonyReviewDialog>(view); }

void IncidentCeremonyReviewDialog::install() { IncidentCeremonyReview::installPresenter(&IncidentCeremonyReviewDialog::present); }

}  // namespace vantle
