/*
 * Shows a project key plan as a list of rows and keeps the window in step with the model that
 * carries the plan out. The model's observer drives the display: a change of the rows property
 * rebuilds the list, and any reported change refreshes the texts, buttons and alert around it.
 * Typed and pasted values go into the model and are submitted from there, not from the inputs. The
 * text functions work out wording, symbols and headings from a kind, row or model, apart from the
 * window's own state. The window holds the model weakly, and its destructor ends the observation
 * before it wipes the inputs.
 */
#include "VantleUI/Prompts/ProjectKeyPlanPrompt.h"

#include "Vantle/Projects/ValuesOnlyPaste.h"

#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Text/PlatformWords.h"

#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Prompts/ElidedLabel.h"
#include "VantleUI/Prompts/PlanRowsFrame.h"
#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Prompts/RequestOriginHeader.h"
#include "VantleUI/Shell/ScreenFit.h"
#include "VantleUI/Shell/WindowParts.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QHBoxLayout>
#include <QStyle>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace vantle {

std::string ProjectKeyPlanPromptText::consentNotice(ProjectKeyPlanKind kind, std::size_t alreadyAuthorized) {
    switch (kind) {
    case ProjectKeyPlanKind::authorize: {
        std::string text = "Authorizing creates a development key store for each project listed below on " +
                           std::string(PlatformWords::thisComputer) +
                           ". No key is stored by this "
                           "step: each one still needs its own device authentication, and production secrets never use this lane.";
        // With 2 the notice gains " 2 project(s) in this plan already have a store and are listed
        // as no-ops."; with 0 it gains nothing.
        if (alreadyAuthorized >= 1) {
            text += " " + std::to_string(alreadyAuthorized) + " project(s) in this plan already have a store and are listed as no-ops.";
        }
        return text;
    }
    case ProjectKeyPlanKind::set:
    case ProjectKeyPlanKind::ingest:
        return "Storing authorizes local agent processes to read these keys without further prompts. Every read is audited. One device "
               "authentication covers this sitting.";
    case ProjectKeyPlanKind::rename:
        return "Renaming moves each stored key to its new name on " + std::string(PlatformWords::thisComputer) +
               " \u2014 the new name is verified before the old one is removed, and a "
               "new name holding a different value is refused, never overwritten. No value is shown or typed. One device authentication "
               "covers this sitting.";
    }
    // The switch has no default, so a compiler can warn when a new kind has no text; a value
    // outside the listed kinds gets an empty notice.
    return {};
}

std::string ProjectKeyPlanPromptText::footerHint(ProjectKeyPlanKind kind) {
    switch (kind) {
    case ProjectKeyPlanKind::authorize: return "Every project id in this sitting is listed above.";
    case ProjectKeyPlanKind::rename: return "Every rename in this sitting is listed above.";
    // These two kinds take typed values, and submitTitle counts their filled rows alone, which
    // agrees with the hint that blank rows may stay.
    case ProjectKeyPlanKind::set:
    case ProjectKeyPlanKind::ingest: return "Rows left blank stay pending \u2014 submit as many as you have.";
    }
    return {};
}

// The title carries the number of rows a submit would cover, and gives way to a progress word
// while the submit runs.
std::string ProjectKeyPlanPromptText::submitTitle(const ProjectKeyPlanModel& model) {
    const ProjectKeyPlanKind kind = model.kind();
    if (model.isSubmitting()) {
        return kind == ProjectKeyPlanKind::authorize ? "Authorizing\u2026"
               : kind == ProjectKeyPlanKind::rename  ? "Renaming\u2026"
                                                     : "Storing\u2026";
    }
    std::string verb = kind == ProjectKeyPlanKind::authorize ? "Authorize" : kind == ProjectKeyPlanKind::rename ? "Rename" : "Store";
    // Example: a set plan with five open rows and three of them filled reads "Store 3", while a
    // rename plan with five fillable rows reads "Rename 5". With a count of 0 the verb stands
    // alone, so "Store 0" doesn't appear.
    const std::size_t count =
        (kind == ProjectKeyPlanKind::set || kind == ProjectKeyPlanKind::ingest) ? model.filledRowIds().size() : model.fillableRows().size();
    return count == 0 ? verb : verb + " " + std::to_string(count);
}

std::string ProjectKeyPlanPromptText::outcomeLabel(const ProjectKeyPlanModel::DisplayRow& row) {
    const std::string separator = " \u00B7 ";
    // A fingerprint of "3f9a" turns "stored" into "stored · 3f9a"; without one the label stands
    // alone.
    auto withFingerprint = [&](std::string label) { return row.fingerprint ? label + separator + *row.fingerprint : label; };
    // A row without an outcome reads the same as one whose outcome is pending, though rebuildRows
    // treats just the first as open.
    if (!row.outcome) return "pending";
    switch (*row.outcome) {
    case ProjectKeyPlanRowOutcome::authorized: return "authorized";
    case ProjectKeyPlanRowOutcome::alreadyAuthorized: return "already authorized \u2014 nothing created";
    case ProjectKeyPlanRowOutcome::stored: return withFingerprint("stored");
    case ProjectKeyPlanRowOutcome::renamed: return withFingerprint("renamed");
    case ProjectKeyPlanRowOutcome::reused: return withFingerprint("reused");
    // The row's own message takes the place of the general word, so the reason can be read in the
    // line and not just in its tool tip.
    case ProjectKeyPlanRowOutcome::failed: return row.message.value_or("failed");
    case ProjectKeyPlanRowOutcome::pending: return "pending";
    }
    return "pending";
}

// The names are keys that drawnOutcomeSymbol compares as strings. A name it doesn't know is drawn
// as a circle with an equals sign, so a new name needs its own branch there.
ProjectKeyPlanPromptText::OutcomeSymbol ProjectKeyPlanPromptText::outcomeSymbol(const std::optional<ProjectKeyPlanRowOutcome>& outcome) {
    using Tint = OutcomeSymbol::Tint;
    if (!outcome) return {"circle.dotted", Tint::secondary};
    switch (*outcome) {
    case ProjectKeyPlanRowOutcome::authorized:
    case ProjectKeyPlanRowOutcome::stored:
    case ProjectKeyPlanRowOutcome::renamed: return {"checkmark.circle.fill", Tint::green};
    case ProjectKeyPlanRowOutcome::alreadyAuthorized:
    case ProjectKeyPlanRowOutcome::reused: return {"equal.circle.fill", Tint::secondary};
    case ProjectKeyPlanRowOutcome::failed: return {"exclamationmark.triangle.fill", Tint::red};
    case ProjectKeyPlanRowOutcome::pending: return {"circle.dotted", Tint::secondary};
    }
    return {"circle.dotted", Tint::secondary};
}

// Uses the same function as dimWorkingLine, so the value given here is the one the window applies
// to an open line.
double ProjectKeyPlanPromptText::rowOpacity(const ProjectKeyPlanModel& model, const std::string& rowId) {
    return PlanRowsFrame::lineOpacity(model.submittingRowId(), rowId);
}

// A null model is accepted: the window gets a general title, the set kind's headings and an empty
// list. The parts are built from top to bottom, and observation starts after them because its
// callback writes to them.
ProjectKeyPlanPromptWindow::ProjectKeyPlanPromptWindow(std::shared_ptr<ProjectKeyPlanModel> model, std::function<void()> onClose)
    : ActionPromptWindow(QString::fromStdString(model ? model->title() : std::string("Project Keys")), std::move(onClose)), model_(model) {
    setObjectName("project-key-plan-prompt");
    // Refused while the rows are carried out (and while the device owner is asked): the sitting
    // ignores a close then, so the window must not pretend otherwise.
    setBusy([this] {
        // A model that is gone counts as not busy, so this check doesn't hold the window then.
        auto held = model_.lock();
        return held && held->isBusy();
    });
    // The set kind gets the paste line, a width of 720 and a list height of 380; the other kinds
    // get 520 and 240 and no paste line.
    const bool store = model && model->kind() == ProjectKeyPlanKind::set;
    auto* column = PromptWidgets::column(this, 10, store ? 720 : 520);
    header_ = new RequestOriginHeader(this);
    column->addWidget(header_);
    consent_ = PromptWidgets::label(this, "project-key-plan-consent");
    consent_->setFont(PromptWidgets::caption(font()));
    consent_->setWordWrap(true);
    PromptWidgets::setSecondary(consent_);
    column->addWidget(consent_);

    if (store) {
        // Batch entry: the values of every open row from the clipboard, one per line.
        paste_ = PlanRowsFrame::addPasteRow(this, column, "project-key-plan",
                                            "Values only, one per line; projects and keys remain fixed by the plan");
        QObject::connect(paste_, &QPushButton::clicked, this, [this] { pasteValuesFromClipboard(); });
    }

    // Made before the list because addRows takes the header and insets it to match the list's
    // frame and scroll bar.
    auto* header = ProjectKeyPlanPromptText::columnHeader(model ? model->kind() : ProjectKeyPlanKind::set, this);
    column->addWidget(header);
    const PlanRowsFrame::Rows rows = PlanRowsFrame::addRows(this, column, header, "project-key-plan", store ? 380 : 240);
    rowsHost_ = rows.host;
    rowsLayout_ = rows.layout;

    status_ = PlanRowsFrame::addStatus(this, column, "project-key-plan");

    // "Submit" stands just until the first refresh, which puts in the title from submitTitle.
    footer_ = PlanRowsFrame::addFooter(
        this, column, "project-key-plan", "Submit",
        QString::fromStdString(ProjectKeyPlanPromptText::footerHint(model ? model->kind() : ProjectKeyPlanKind::set)));
    PromptWidgets::connectButtons(
        this, footer_, [this] { submitIfReady(); }, [this] { requestCancel(); });
    if (model) {
        // following_ keeps the observation going for as long as the callback may use this. The
        // list is rebuilt for the rows property alone, because a rebuild replaces the inputs with
        // empty ones; a change of status or error must not do that to someone who is typing.
        following_ = model->observeAll([this](ProjectKeyPlanModel::Property property) {
            if (property == ProjectKeyPlanModel::Property::rows) rebuildRows();
            refresh();
        });
    }
    // Rows come before the refresh, which sets the read-only state and opacity on the inputs and
    // lines that the rebuild has made.
    rebuildRows();
    refresh();
    // Measured last, when the rows, texts and footer that decide the window's height are in place.
    PlanRowsFrame::fitRowsToScreen(*this, *rows.scroll);
}

void ProjectKeyPlanPromptWindow::pasteValuesFromClipboard() {
    // The lock keeps the model alive for the whole paste. The map is passed by reference, so if
    // taking the values rebuilds the list, they are shown in the new inputs.
    if (auto model = model_.lock()) PlanRowsFrame::pasteFromClipboard(*model, inputs_);
}

ProjectKeyPlanPromptWindow::~ProjectKeyPlanPromptWindow() {
    // Ended first, so that a change in the model can't call back into a window that is being torn
    // down.
    following_.reset();
    wipeSecretInput();
}

void ProjectKeyPlanPromptWindow::wipeSecretInput() { PlanRowsFrame::wipeInputs(inputs_); }

namespace {

// The columns the header and every row share, so each header stands over its column.
constexpr int projectColumnWidth = 160;
// Counted from a line's left edge, the key column starts at 160 + 8 = 168 px and the value column
// at 168 + 250 + 8 = 426 px, in the header and in an open row that takes a value. A width changed
// for one alone would break that match.
constexpr int keyColumnWidth = 250;
constexpr int columnSpacing = 8;

}  // namespace

// The outcome symbol, drawn: no symbol font or icon theme is assumed on the desktop. A filled
// circle with a check or an equals sign, a filled triangle with an exclamation mark, a dotted ring.
static QPixmap drawnOutcomeSymbol(const ProjectKeyPlanPromptText::OutcomeSymbol& symbol, const QPalette& palette, int side, qreal scale) {
    using Tint = ProjectKeyPlanPromptText::OutcomeSymbol::Tint;
    // The coordinates below are worked out from side alone; scale matters to the pixmap and not to
    // the drawing.
    QPixmap pixmap = WindowParts::transparentSquare(side, scale);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tint = palette.color(QPalette::WindowText);
    if (symbol.tint == Tint::green) tint = QColor(0x2e, 0xa0, 0x43);
    if (symbol.tint == Tint::red) tint = QColor(0xd7, 0x3a, 0x2f);
    if (symbol.tint == Tint::secondary) tint.setAlphaF(0.6f);
    // The mark takes the window's background colour, so it looks cut out of the filled shape in
    // light and dark palettes alike.
    const QColor mark = palette.color(QPalette::Window);
    const QRectF box(1, 1, side - 2, side - 2);
    // The stroke grows with the symbol: 2.0 for a side of 16. A side of 8 would give 1.0 and is
    // raised to 1.4, so that the mark stays visible.
    const qreal line = std::max<qreal>(1.4, side / 8.0);
    if (symbol.name == "circle.dotted") {
        QPen dots(tint, line, Qt::DotLine, Qt::RoundCap);
        painter.setPen(dots);
        // A pen is centred on its path, so the ring is drawn half a line width further in. For a
        // side of 16 the box runs from 1 to 15 and the ring from 2 to 14, which keeps the dots
        // inside the box.
        painter.drawEllipse(box.adjusted(line / 2, line / 2, -line / 2, -line / 2));
        return pixmap;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    QPen stroke(mark, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (symbol.name == "exclamationmark.triangle.fill") {
        QPainterPath triangle;
        triangle.moveTo(box.center().x(), box.top());
        triangle.lineTo(box.right(), box.bottom());
        triangle.lineTo(box.left(), box.bottom());
        triangle.closeSubpath();
        painter.drawPath(triangle);
        painter.setPen(stroke);
        // For a side of 16 the bar runs from 6.6 down to 10.92 and the dot below sits at 12.44,
        // which leaves a gap between them.
        painter.drawLine(QPointF(box.center().x(), box.top() + side * 0.35), QPointF(box.center().x(), box.top() + side * 0.62));
        // The pen's round cap makes this single point a round dot as wide as the stroke.
        painter.drawPoint(QPointF(box.center().x(), box.bottom() - side * 0.16));
        return pixmap;
    }
    painter.drawEllipse(box);
    painter.setPen(stroke);
    const qreal s = side;
    if (symbol.name == "checkmark.circle.fill") {
        // For a side of 16 the check goes from (4.48, 8.32) down to (7.04, 10.88) and up to
        // (11.52, 5.44). A polyline isn't filled, so the brush set above doesn't matter here.
        painter.drawPolyline(QPolygonF({QPointF(s * 0.28, s * 0.52), QPointF(s * 0.44, s * 0.68), QPointF(s * 0.72, s * 0.34)}));
    } else {
        // The equals sign is also the fallback for a name that none of the tests above matched.
        painter.drawLine(QPointF(s * 0.3, s * 0.4), QPointF(s * 0.7, s * 0.4));
        painter.drawLine(QPointF(s * 0.3, s * 0.6), QPointF(s * 0.7, s * 0.6));
    }
    return pixmap;
}

// Builds the headings from the same widths and spacing as the rows; addRows later adds the side
// insets for the frame and scroll bar.
QWidget* ProjectKeyPlanPromptText::columnHeader(ProjectKeyPlanKind kind, QWidget* parent) {
    auto* header = new QWidget(parent);
    header->setObjectName("project-key-plan-header");
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(columnSpacing);
    QFont font = PromptWidgets::caption(parent->font());
    font.setWeight(QFont::DemiBold);
    // A width above 0 fixes the column as the rows do; 0 marks the last column, which takes the
    // remaining room through its stretch.
    auto add = [&](const char* title, const char* name, int width) {
        auto* label = PlanRowsFrame::rowCaption(title, font, header);
        label->setObjectName(name);
        if (width > 0) {
            label->setFixedWidth(width);
            label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
            row->addWidget(label);
        } else {
            row->addWidget(label, 1);
        }
    };
    add("Project", "project-key-plan-header-project", projectColumnWidth);
    switch (kind) {
    case ProjectKeyPlanKind::rename: add("Rename", "project-key-plan-header-rename", 0); break;
    case ProjectKeyPlanKind::set:
    case ProjectKeyPlanKind::ingest:
        add("Key", "project-key-plan-header-key", keyColumnWidth);
        add("Value", "project-key-plan-header-value", 0);
        break;
    case ProjectKeyPlanKind::authorize: add("Key store", "project-key-plan-header-store", 0); break;
    }
    return header;
}

// Builds the list from nothing, with the open rows first and the settled ones under a divider. A
// row is open for as long as it has no outcome. If the model is gone, the old rows stay as they
// are.
void ProjectKeyPlanPromptWindow::rebuildRows() {
    auto model = model_.lock();
    if (!model) return;
    // Must come before new rows are added: it wipes the old inputs and empties both maps, so that
    // no entry leads to a widget about to be deleted.
    PlanRowsFrame::clearRows(rowsLayout_, inputs_, openLines_);
    const ProjectKeyPlanKind kind = model->kind();
    const QFont callout = PromptWidgets::monospaced(font(), QFont::Normal);
    const QFont captionMono = PromptWidgets::monospaced(PromptWidgets::caption(font()), QFont::Normal);
    const QFont caption2 = PromptWidgets::smallCaption(font());
    auto addRow = [&](const ProjectKeyPlanModel::DisplayRow& row, bool open) {
        const auto& r = row.resolved;
        // A settled row's message is its line's tool tip and accessible description.
        const auto [line, layout] = PlanRowsFrame::makeLine(rowsHost_, "project-key-plan-line-" + r.rowId, columnSpacing,
                                                            open ? std::nullopt : std::optional<std::string>(row.message.value_or("")));
        auto* project =
            PlanRowsFrame::columnLine(QString::fromStdString(r.project), open ? callout : captionMono, line, projectColumnWidth);
        project->setObjectName(QString::fromStdString("project-key-plan-project-" + r.rowId));
        layout->addWidget(project, 0, Qt::AlignVCenter);
        const QString keyName = QString::fromStdString(r.field.value_or(""));
        // Reads like "OLD_KEY → NEW_KEY"; a missing name leaves its side empty.
        const QString renameText = QString::fromStdString(r.field.value_or("") + " \u2192 " + r.to.value_or(""));

        if (!open) {
            // A settled rename or set line names its key between the project and the outcome; in
            // the other kinds the outcome follows the project directly.
            if (kind == ProjectKeyPlanKind::rename || kind == ProjectKeyPlanKind::set) {
                auto* middle =
                    PlanRowsFrame::columnLine(kind == ProjectKeyPlanKind::rename ? renameText : keyName, captionMono, line, keyColumnWidth);
                middle->setObjectName(QString::fromStdString("project-key-plan-key-" + r.rowId));
                layout->addWidget(middle);
            }
            // The outcome: its symbol, then its label, in one row of their own.
            auto* outcomeRow = new QHBoxLayout;
            outcomeRow->setSpacing(6);
            const auto symbol = ProjectKeyPlanPromptText::outcomeSymbol(row.outcome);
            auto* glyph = PromptWidgets::label(line);
            glyph->setObjectName(QString::fromStdString("project-key-plan-symbol-" + r.rowId));
            // The symbol is as tall as a line of the caption font, so it grows with the text
            // beside it.
            const int side = QFontMetrics(PromptWidgets::caption(font())).height();
            glyph->setPixmap(drawnOutcomeSymbol(symbol, palette(), side, devicePixelRatioF()));
            glyph->setFixedSize(side, side);
            // The pixmap carries no text, so the symbol's name is kept as a property from which it
            // can be read back.
            glyph->setProperty("symbol", QString::fromStdString(symbol.name));
            outcomeRow->addWidget(glyph, 0, Qt::AlignVCenter);
            auto* outcome = PlanRowsFrame::rowCaption(QString::fromStdString(ProjectKeyPlanPromptText::outcomeLabel(row)),
                                                      PromptWidgets::caption(font()), line);
            outcome->setObjectName(QString::fromStdString("project-key-plan-outcome-" + r.rowId));
            outcome->setMinimumWidth(0);
            // The room beside the symbol, wrapped there: at a large font a long outcome would
            // otherwise be cut off.
            outcome->setWordWrap(true);
            QSizePolicy fills(QSizePolicy::Ignored, QSizePolicy::Preferred);
            fills.setHeightForWidth(true);
            outcome->setSizePolicy(fills);
            outcomeRow->addWidget(outcome, 1);
            layout->addLayout(outcomeRow, 1);
            rowsLayout_->addWidget(line);
            // A settled line is complete here and never enters openLines_ or inputs_, which keeps
            // it out of the dimming, the read-only switch and the tab order.
            return;
        }

        switch (kind) {
        case ProjectKeyPlanKind::rename: {
            auto* column = new QVBoxLayout;
            column->setSpacing(1);
            auto* names = PlanRowsFrame::columnLine(renameText, callout, line);
            names->setObjectName(QString::fromStdString("project-key-plan-row-" + r.rowId));
            column->addWidget(names);
            if (r.existing)
                column->addWidget(
                    PlanRowsFrame::rowCaption("new name already declared \u2014 kept only if the value matches", caption2, line));
            layout->addLayout(column, 1);
            break;
        }
        case ProjectKeyPlanKind::authorize: {
            auto* store = PlanRowsFrame::rowCaption("new \u2014 empty store", PromptWidgets::caption(font()), line);
            store->setObjectName(QString::fromStdString("project-key-plan-row-" + r.rowId));
            layout->addWidget(store, 1);
            break;
        }
        case ProjectKeyPlanKind::set:
        case ProjectKeyPlanKind::ingest: {
            // The key's own column: the input beside it never covers the name.
            auto* keyBox = new QWidget(line);
            keyBox->setObjectName(QString::fromStdString("project-key-plan-row-" + r.rowId));
            // The fixed width applies to the box and not to the labels in it, so the name and the
            // "new" or "replace" caption under it share one column and the input starts at the
            // same place in each of these rows.
            keyBox->setFixedWidth(keyColumnWidth);
            keyBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
            auto* column = new QVBoxLayout(keyBox);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(1);
            auto* key = PlanRowsFrame::columnLine(keyName, callout, keyBox);
            key->setObjectName(QString::fromStdString("project-key-plan-key-" + r.rowId));
            column->addWidget(key);
            column->addWidget(PlanRowsFrame::rowCaption(r.existing ? "replace" : "new", caption2, keyBox));
            layout->addWidget(keyBox, 0, Qt::AlignVCenter);

            auto* input = PromptWidgets::makeSecretInput(line);
            input->setObjectName(QString::fromStdString("project-key-plan-input-" + r.rowId));
            input->setPlaceholderText(r.existing ? "Paste replacement" : "Paste key");
            input->setMinimumWidth(120);
            // Read out as the key it fills, never as its value.
            input->setAccessibleName(
                QString::fromStdString(r.project + " " + r.field.value_or("") + (r.existing ? ", replacement value" : ", value")));
            // Copied because r refers into a row of the model, which may be gone by the time
            // someone types.
            const std::string rowId = r.rowId;
            // The value is filed under the row's id and not its position, so the order of the rows
            // doesn't matter to it.
            QObject::connect(input, &QLineEdit::textEdited, this, [this, rowId](const QString& text) {
                if (auto held = model_.lock()) held->setValue(PromptWidgets::secretBytes(text), rowId);
            });
            layout->addWidget(input, 1, Qt::AlignVCenter);
            inputs_[rowId] = input;
            break;
        }
        }
        // Recorded for open rows alone, so that dimWorkingLine can find the line by its row's id.
        openLines_[r.rowId] = line;
        rowsLayout_->addWidget(line);
    };
    // Two passes over the model's rows put the open ones on top and keep the model's order within
    // both groups.
    for (const auto& row : model->rows())
        if (!row.outcome) addRow(row, true);
    bool divided = false;
    for (const auto& row : model->rows()) {
        if (!row.outcome) continue;
        // The divider is added just before the first settled row, so a plan with none settled
        // shows no divider.
        if (!divided) {
            PlanRowsFrame::addSettledDivider(rowsHost_, rowsLayout_);
            divided = true;
        }
        addRow(row, false);
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    rowsLayout_->addStretch(1);
    // Tab follows the rows in reading order, then Close and the submit button below them (the
    // inputs are made after the buttons, so their place in the chain is set here).
    QWidget* previous = nullptr;
    // With open rows a and b that take values and a settled row c, the chain is a, b, Close,
    // submit. Rows without an input are skipped, and without any input just the step from Close to
    // submit is set.
    for (const auto& row : model->rows()) {
        auto found = inputs_.find(row.resolved.rowId);
        if (found == inputs_.end()) continue;
        if (previous) QWidget::setTabOrder(previous, found->second);
        previous = found->second;
    }
    if (previous) QWidget::setTabOrder(previous, footer_.cancel);
    QWidget::setTabOrder(footer_.cancel, footer_.primary);
}

void ProjectKeyPlanPromptWindow::submitIfReady() {
    auto model = model_.lock();
    if (!model || !model->canSubmit()) return;
    // The queued call holds the model weakly, so a submit that is still waiting doesn't keep the
    // model alive.
    std::weak_ptr<ProjectKeyPlanModel> weak = model;
    QTimer::singleShot(0, this, [weak] {
        // The gate is tested again on the next turn, since two quick clicks can queue two calls
        // and the model may have changed between them. The lock then keeps the model alive through
        // submit.
        if (auto held = weak.lock(); held && held->canSubmit()) held->submit();
    });
}

// Writes the model's present state into the parts around the rows, and into the rows just their
// read-only state and opacity, so it doesn't disturb text that is being typed.
void ProjectKeyPlanPromptWindow::refresh() {
    auto model = model_.lock();
    if (!model) return;
    const auto& request = model->request();
    const auto kind = model->kind();
    header_->setDisplay(RequestOriginHeader::display(
        request, RequestedAction::forProjectKeyPlan(kind, static_cast<int>(model->fillableRows().size())), Clock::system().now()));
    consent_->setText(QString::fromStdString(ProjectKeyPlanPromptText::consentNotice(kind, model->alreadyAuthorizedCount())));
    status_->setVisible(model->statusMessage().has_value());
    status_->setText(QString::fromStdString(model->statusMessage().value_or("")));
    footer_.primary->setText(QString::fromStdString(ProjectKeyPlanPromptText::submitTitle(*model)));
    // Has to follow the new title, because setText replaces the button's whole text along with any
    // mnemonic in it.
    KeyboardAccess::assignMnemonics(*this);
    // Close is off while the model is busy and once it has finished; progress depends on
    // submitting alone.
    PromptWidgets::showButtons(footer_, model->canSubmit(), !model->isBusy() && !model->isFinished(), model->isSubmitting());
    // The button exists for the set kind alone, hence the null check. It is off during a submit
    // and when no fillable row is left to take a value.
    if (paste_) paste_->setEnabled(!model->isSubmitting() && !model->fillableRows().empty());
    // Keeps the inputs from being edited while the values they show are being submitted.
    for (auto& [id, input] : inputs_) input->setReadOnly(model->isSubmitting());
    PlanRowsFrame::dimWorkingLine(openLines_, model->submittingRowId());
    // The dismissal captures the weak model and not the window, so it relies on neither being
    // alive when the alert is closed.
    PromptWidgets::followAlert(this, alert_, model->errorMessage(), [weak = model_] {
        if (auto held = weak.lock()) held->dismissErrorMessage();
    });
}

}  // namespace vantle
