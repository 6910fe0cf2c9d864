/*
 * Collects new secret values for the rows of an accepted plan and passes them to a shared model,
 * which is then told to submit them. The model's observer calls back here: rebuildRows recreates
 * the row widgets if the number of fillable or settled rows has changed, and refresh updates texts
 * and enabled states. The window holds the model weakly, so methods that need it lock it first and
 * return if it is gone. inputs_ and openLines_ map row ids to the current widgets; rebuildRows
 * fills them, and refresh works on what it finds there.
 */
#include "VantleUI/Prompts/BulkHandoffPrompt.h"

#include "VantleDocuments/RequestOriginRenderer.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantleUI/Prompts/ElidedLabel.h"
#include "VantleUI/Prompts/PlanRowsFrame.h"
#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Prompts/RequestOriginHeader.h"
#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Shell/ScreenFit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace vantle {

namespace {

// The header captions and the row cells share these widths and the spacing, which is what keeps
// the columns lined up.
constexpr int bulkProjectColumnWidth = 140;
constexpr int bulkKeyColumnWidth = 250;
constexpr int bulkColumnSpacing = 8;

}  // namespace

std::string BulkHandoffPromptText::submitTitle(const BulkHandoffModel& model) {
    // A running submission takes precedence over the count. With three filled rows the title is
    // "Hand over 3", and with none the number is left out rather than shown as 0.
    if (model.isSubmitting()) return "Handing over\u2026";
    const std::size_t n = model.filledRowIds().size();
    return n >= 1 ? "Hand over " + std::to_string(n) : "Hand over";
}

std::string BulkHandoffPromptText::label(const BulkHandoffModel::DisplayRow& row) {
    switch (row.state) {
    case BulkHandoffRowState::pending: return "pending";
    case BulkHandoffRowState::completed: {
        // A completed row names its key id when there is one: id "k1" gives "key k1", and "key k1
        // — delivered, not in effect" when the row's effect says so.
        std::string text = row.keyId ? "key " + *row.keyId : "delivered";
        if (row.resolved.effect == BulkHandoffRowEffect::deliveredNotInEffect) text += " \u2014 delivered, not in effect";
        return text;
    }
    case BulkHandoffRowState::failed: return "failed \u2014 safe to try again";
    case BulkHandoffRowState::blocked: return "blocked \u2014 needs a corrected plan";
    case BulkHandoffRowState::indeterminate: return "outcome unknown \u2014 audit before retrying";
    }
    return "pending";
}

std::string BulkHandoffPromptText::notInEffectNotice(std::int64_t count) {
    return std::to_string(count) +
           " row(s) are delivered but NOT in effect: the service still reads that key from its per-app settings table. Do not revoke "
           "the old credential on the strength of this batch.";
}

BulkHandoffPromptWindow::BulkHandoffPromptWindow(std::shared_ptr<BulkHandoffModel> model, std::function<void()> onClose)
    : ActionPromptWindow(QString::fromStdString(model ? model->title() : std::string("Bulk Secret Handoff")), std::move(onClose)),
      model_(model) {
    setObjectName("bulk-handoff-prompt");
    // While rows are delivered the model ignores a close, so the window refuses one too.
    setBusy([this] {
        // An expired model counts as not busy, so the window can still be closed after the model
        // is gone.
        auto held = model_.lock();
        return held && held->isSubmitting();
    });
    auto* column = PromptWidgets::column(this, 10, 720);
    header_ = new RequestOriginHeader(this);
    column->addWidget(header_);
    if (model && model->plan().dryRun) {
        auto* dry =
            PromptWidgets::label(this, "bulk-handoff-dry-run", QString::fromStdString(std::string(BulkHandoffPromptText::dryRunNotice)));
        dry->setFont(PromptWidgets::caption(font()));
        dry->setWordWrap(true);
        dry->setStyleSheet("color: #1f6feb;");
        column->addWidget(dry);
    }
    notInEffect_ = PromptWidgets::label(this, "bulk-handoff-not-in-effect");
    notInEffect_->setFont(PromptWidgets::caption(font()));
    notInEffect_->setWordWrap(true);
    notInEffect_->setStyleSheet("color: #c26100;");
    column->addWidget(notInEffect_);

    // Created before the first rebuildRows, which uses this button as the starting point of the
    // tab order; the same holds for the footer buttons at its end.
    paste_ = PlanRowsFrame::addPasteRow(this, column, "bulk-handoff",
                                        "Values only, one per line; projects and keys remain fixed by the accepted plan");
    QObject::connect(paste_, &QPushButton::clicked, this, [this] { pasteValuesFromClipboard(); });

    auto* header = new QWidget(this);
    header->setObjectName("bulk-handoff-header");
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(bulkColumnSpacing);
    QFont headerFont = PromptWidgets::caption(font());
    headerFont.setWeight(QFont::DemiBold);
    auto* projectTitle = PlanRowsFrame::rowCaption("Project", headerFont, header);
    projectTitle->setFixedWidth(bulkProjectColumnWidth);
    auto* keyTitle = PlanRowsFrame::rowCaption("Key", headerFont, header);
    keyTitle->setFixedWidth(bulkKeyColumnWidth);
    headerRow->addWidget(projectTitle);
    headerRow->addWidget(keyTitle);
    headerRow->addWidget(PlanRowsFrame::rowCaption("New value", headerFont, header), 1);
    column->addWidget(header);

    const PlanRowsFrame::Rows rows = PlanRowsFrame::addRows(this, column, header, "bulk-handoff", 380);
    scroll_ = rows.scroll;
    rowsHost_ = rows.host;
    rowsLayout_ = rows.layout;

    status_ = PlanRowsFrame::addStatus(this, column, "bulk-handoff");
    status_->setWordWrap(true);

    footer_ = PlanRowsFrame::addFooter(this, column, "bulk-handoff", "Hand over",
                                       "Rows left blank stay pending \u2014 submit as many as you have.");
    PromptWidgets::connectButtons(
        this, footer_, [this] { submitIfReady(); }, [this] { requestCancel(); });
    if (model) {
        model->setObserver([this] {
            auto held = model_.lock();
            if (!held) return;
            // Rebuilding replaces the input fields and with them the text on display, so it
            // happens when a row count differs from the one last shown. While both counts match,
            // refresh alone runs, which leaves cursor and text in place.
            if (held->fillableRows().size() != shownFillable_ || held->settledRows().size() != shownSettled_) rebuildRows();
            refresh();
        });
    }
    // The rows come first, because refresh sets the enabled state of the fields and dims the lines
    // that rebuildRows has just created.
    rebuildRows();
    refresh();
    // On a short screen the list gives up height, down to a few rows, so the title bar and the
    // buttons stay on the screen.
    PlanRowsFrame::fitRowsToScreen(*this, *scroll_);
}

BulkHandoffPromptWindow::~BulkHandoffPromptWindow() {
    // The observer captures this window by plain pointer, so it is removed before anything else;
    // otherwise a model that lives on could call into a destroyed window.
    if (auto held = model_.lock()) held->setObserver(nullptr);
    wipeSecretInput();
}

void BulkHandoffPromptWindow::wipeSecretInput() { PlanRowsFrame::wipeInputs(inputs_); }

void BulkHandoffPromptWindow::pasteValuesFromClipboard() {
    if (auto model = model_.lock()) PlanRowsFrame::pasteFromClipboard(*model, inputs_);
}

void BulkHandoffPromptWindow::rebuildRows() {
    auto model = model_.lock();
    if (!model) return;
    PlanRowsFrame::clearRows(rowsLayout_, inputs_, openLines_);
    const QFont callout = font();
    const QFont mono = PromptWidgets::monospaced(font(), QFont::Normal);
    const QFont captionFont = PromptWidgets::caption(font());
    const QFont captionMono = PromptWidgets::monospaced(captionFont, QFont::Normal);
    const QFont caption2 = PromptWidgets::smallCaption(font());
    QFont caption2Bold = caption2;
    caption2Bold.setWeight(QFont::DemiBold);
    const QFont caption2Mono = PromptWidgets::monospaced(caption2, QFont::Normal);

    // Copies, not references, so the rows drawn below and the counts recorded at the end come from
    // the same snapshot.
    const auto fillable = model->fillableRows();
    const auto settled = model->settledRows();
    std::vector<QLineEdit*> inOrder;
    for (const auto& row : fillable) {
        const auto& r = row.resolved;
        const auto [lineWidget, layout] =
            PlanRowsFrame::makeLine(rowsHost_, "bulk-handoff-line-" + r.rowId, bulkColumnSpacing, row.message.value_or(""));
        layout->addWidget(PlanRowsFrame::columnLine(QString::fromStdString(r.project), callout, lineWidget, bulkProjectColumnWidth), 0,
                          Qt::AlignVCenter);
        auto* keyBox = new QWidget(lineWidget);
        keyBox->setFixedWidth(bulkKeyColumnWidth);
        auto* keyColumn = new QVBoxLayout(keyBox);
        keyColumn->setContentsMargins(0, 0, 0, 0);
        keyColumn->setSpacing(1);
        auto* key = PlanRowsFrame::columnLine(QString::fromStdString(r.key), mono, keyBox, bulkKeyColumnWidth);
        key->setObjectName(QString::fromStdString("bulk-handoff-key-" + r.rowId));
        keyColumn->addWidget(key);
        auto* detail = new QHBoxLayout;
        detail->setSpacing(6);
        if (r.action == BulkHandoffRowAction::replace && r.expectedKeyId) {
            detail->addWidget(
                PlanRowsFrame::rowCaption(QString::fromStdString("replace \u00b7 " + *r.expectedKeyId), caption2Mono, keyBox));
        } else {
            detail->addWidget(PlanRowsFrame::rowCaption("new", caption2, keyBox));
        }
        if (r.effect == BulkHandoffRowEffect::deliveredNotInEffect)
            detail->addWidget(PlanRowsFrame::rowCaption("not in effect", caption2Bold, keyBox, "#c26100"));
        // A failed row found among the fillable ones is open for another value; the tag tells it
        // apart from one not tried yet.
        if (row.state == BulkHandoffRowState::failed)
            detail->addWidget(PlanRowsFrame::rowCaption("retry", caption2Bold, keyBox, "#d73a2f"));
        detail->addStretch(1);
        keyColumn->addLayout(detail);
        layout->addWidget(keyBox, 0, Qt::AlignVCenter);

        auto* input = PromptWidgets::makeSecretInput(lineWidget);
        input->setObjectName(QString::fromStdString("bulk-handoff-input-" + r.rowId));
        input->setPlaceholderText(r.action == BulkHandoffRowAction::replace ? "Paste replacement" : "Paste secret");
        input->setMinimumWidth(120);
        // Read out as the key it fills, never as its value.
        input->setAccessibleName(QString::fromStdString(
            r.project + " " + r.key + (r.action == BulkHandoffRowAction::replace ? ", replacement value" : ", new value")));
        // Copied because the handler outlives this loop: r refers into fillable, which ends with
        // this function.
        const std::string rowId = r.rowId;
        // textEdited fires for the person's own edits and not for setText, so a value that code
        // writes into the field does not come back to the model through this handler.
        QObject::connect(input, &QLineEdit::textEdited, this, [this, rowId](const QString& text) {
            if (auto held = model_.lock()) held->setValue(PromptWidgets::secretBytes(text).exposedView(), rowId);
        });
        layout->addWidget(input, 1, Qt::AlignVCenter);
        inputs_[rowId] = input;
        inOrder.push_back(input);
        openLines_[rowId] = lineWidget;
        rowsLayout_->addWidget(lineWidget);
    }
    // Tab runs down the values in row order and then on to Paste All Values; the first value to
    // fill takes the focus, so what the person types first lands in it.
    for (std::size_t index = 1; index < inOrder.size(); ++index) QWidget::setTabOrder(inOrder[index - 1], inOrder[index]);
    if (!inOrder.empty()) {
        QWidget::setTabOrder(inOrder.back(), paste_);
        inOrder.front()->setFocus(Qt::OtherFocusReason);
    }
    if (!settled.empty()) PlanRowsFrame::addSettledDivider(rowsHost_, rowsLayout_);
    for (const auto& row : settled) {
        const auto& r = row.resolved;
        const auto [lineWidget, layout] =
            PlanRowsFrame::makeLine(rowsHost_, "bulk-handoff-settled-" + r.rowId, bulkColumnSpacing, row.message.value_or(""));
        layout->addWidget(PlanRowsFrame::columnLine(QString::fromStdString(r.project), captionFont, lineWidget, bulkProjectColumnWidth));
        layout->addWidget(PlanRowsFrame::columnLine(QString::fromStdString(r.key), captionMono, lineWidget, bulkKeyColumnWidth));
        // Settled rows split two ways: a completed one gets a green check mark, any other state an
        // amber triangle.
        const char* tint = row.state == BulkHandoffRowState::completed ? "#2ea043" : "#c26100";
        auto* glyph =
            PlanRowsFrame::rowCaption(row.state == BulkHandoffRowState::completed ? "\u2714" : "\u25b2", captionFont, lineWidget, tint);
        // A bare symbol says little to a screen reader, so it carries the row's state text as its
        // name.
        glyph->setAccessibleName(QString::fromStdString(BulkHandoffPromptText::label(row)));
        layout->addWidget(glyph);
        auto* state = PlanRowsFrame::rowCaption(QString::fromStdString(BulkHandoffPromptText::label(row)), captionFont, lineWidget);
        state->setObjectName(QString::fromStdString("bulk-handoff-state-" + r.rowId));
        layout->addWidget(state, 1);
        rowsLayout_->addWidget(lineWidget);
    }
    rowsLayout_->addStretch(1);
    // The observer compares against these counts. Left at old values, they would make each later
    // notice rebuild the rows and throw away the text being typed.
    shownFillable_ = fillable.size();
    shownSettled_ = settled.size();
    // Tab follows the rows in reading order, then Close and the submit button.
    QWidget* previous = paste_;
    // Chains the fields one after another. Rows a and b give paste, a, b, Close, submit; with no
    // fillable rows previous is still the paste button, and the chain goes straight to Close.
    for (const auto& row : fillable) {
        auto* input = inputs_[row.resolved.rowId];
        QWidget::setTabOrder(previous, input);
        previous = input;
    }
    QWidget::setTabOrder(previous, footer_.cancel);
    QWidget::setTabOrder(footer_.cancel, footer_.primary);
}

void BulkHandoffPromptWindow::submitIfReady() {
    auto model = model_.lock();
    // Repeats the conditions under which refresh enables the button, so a call that arrives while
    // they do not hold is turned away here too.
    if (!model || model->isSubmitting() || model->filledRowIds().empty()) return;
    std::weak_ptr<BulkHandoffModel> weak = model;
    // Deferred to a later turn of the event loop, so submit does not run inside the button's click
    // handler, where the notices it causes could rebuild widgets. The weak pointer lets the model
    // go away in between.
    QTimer::singleShot(0, this, [weak] {
        if (auto held = weak.lock()) held->submit();
    });
}

void BulkHandoffPromptWindow::refresh() {
    auto model = model_.lock();
    if (!model) return;
    const auto& plan = model->plan();
    const auto origin = plan.origin.value_or(AgentRequestOrigin{});
    // The prefix "sha256:" is seven characters long, so "sha256:ab12" is shown as "ab12"; a digest
    // without it passes unchanged. rfind with position 0 tests just the start of the string.
    const std::string digest = plan.digest.rfind("sha256:", 0) == 0 ? plan.digest.substr(7) : plan.digest;
    header_->setDisplay(RequestOriginRenderer::display(
        origin.harness, origin.model, origin.project, plan.requester, plan.reason, origin.sessionId, digest,
        RequestedAction::forBulk(static_cast<int>(plan.rows.size())), plan.createdAt, Clock::system().now()));
    const std::int64_t notInEffect = model->notInEffectRowCount();
    notInEffect_->setVisible(notInEffect >= 1);
    notInEffect_->setText(QString::fromStdString(BulkHandoffPromptText::notInEffectNotice(notInEffect)));
    status_->setVisible(model->statusMessage().has_value());
    status_->setText(QString::fromStdString(model->statusMessage().value_or("")));
    footer_.primary->setText(QString::fromStdString(BulkHandoffPromptText::submitTitle(*model)));
    // Runs after the submit title is set, since setting a button's text in Qt discards its earlier
    // shortcut, and this title changes with the count.
    KeyboardAccess::assignMnemonics(*this);
    // The first flag asks for a filled row and no running submission, the same test as in
    // submitIfReady; the other two follow the submission alone.
    PromptWidgets::showButtons(footer_, !model->isSubmitting() && !model->filledRowIds().empty(), !model->isSubmitting(),
                               model->isSubmitting());
    paste_->setEnabled(!model->isSubmitting() && !model->fillableRows().empty());
    // Fields are locked during a submission, so the values cannot be edited while rows are being
    // delivered.
    for (auto& [id, input] : inputs_) input->setEnabled(!model->isSubmitting());
    PlanRowsFrame::dimWorkingLine(openLines_, model->submittingRowId());
    PromptWidgets::followAlert(this, alert_, model->errorMessage(), [weak = model_] {
        if (auto held = weak.lock()) held->clearErrorMessage();
    });
}

}  // namespace vantle
