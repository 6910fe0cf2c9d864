#include "VantleUI/Prompts/ProjectKeyPlanPrompt.h"

#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Prompts/RequestOriginHeader.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace vantle {

std::string ProjectKeyPlanPromptText::consentNotice(ProjectKeyPlanKind kind, std::size_t alreadyAuthorized) {
    switch (kind) {
    case ProjectKeyPlanKind::authorize: {
        std::string text = "Authorizing creates a development key store for each project listed below on this Mac. No key is stored by this "
                           "step: each one still needs its own device authentication, and production secrets never use this lane.";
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
        return "Renaming moves each stored key to its new name on this Mac \u2014 the new name is verified before the old one is removed, and a "
               "new name holding a different value is refused, never overwritten. No value is shown or typed. One device authentication "
               "covers this sitting.";
    }
    return {};
}

std::string ProjectKeyPlanPromptText::footerHint(ProjectKeyPlanKind kind) {
    switch (kind) {
    case ProjectKeyPlanKind::authorize: return "Every project id in this sitting is listed above.";
    case ProjectKeyPlanKind::rename: return "Every rename in this sitting is listed above.";
    case ProjectKeyPlanKind::set:
    case ProjectKeyPlanKind::ingest: return "Rows left blank stay pending \u2014 submit as many as you have.";
    }
    return {};
}

std::string ProjectKeyPlanPromptText::submitTitle(const ProjectKeyPlanModel& model) {
    const ProjectKeyPlanKind kind = model.kind();
    if (model.isSubmitting()) {
        return kind == ProjectKeyPlanKind::authorize ? "Authorizing\u2026" : kind == ProjectKeyPlanKind::rename ? "Renaming\u2026" : "Storing\u2026";
    }
    std::string verb = kind == ProjectKeyPlanKind::authorize ? "Authorize" : kind == ProjectKeyPlanKind::rename ? "Rename" : "Store";
    const std::size_t count = (kind == ProjectKeyPlanKind::set || kind == ProjectKeyPlanKind::ingest) ? model.filledRowIds().size()
                                                                                                        : model.fillableRows().size();
    return count == 0 ? verb : verb + " " + std::to_string(count);
}

std::string ProjectKeyPlanPromptText::outcomeLabel(const ProjectKeyPlanModel::DisplayRow& row) {
    const std::string separator = " \u00B7 ";
    auto withFingerprint = [&](std::string label) { return row.fingerprint ? label + separator + *row.fingerprint : label; };
    if (!row.outcome) return "pending";
    switch (*row.outcome) {
    case ProjectKeyPlanRowOutcome::authorized: return "authorized";
    case ProjectKeyPlanRowOutcome::alreadyAuthorized: return "already authorized \u2014 nothing created";
    case ProjectKeyPlanRowOutcome::stored: return withFingerprint("stored");
    case ProjectKeyPlanRowOutcome::renamed: return withFingerprint("renamed");
    case ProjectKeyPlanRowOutcome::reused: return withFingerprint("reused");
    case ProjectKeyPlanRowOutcome::failed: return row.message.value_or("failed");
    case ProjectKeyPlanRowOutcome::pending: return "pending";
    }
    return "pending";
}

namespace {
QString rowText(const ProjectKeyPlanModel::DisplayRow& row, ProjectKeyPlanKind kind) {
    const auto& r = row.resolved;
    switch (kind) {
    case ProjectKeyPlanKind::rename:
        return QString::fromStdString(r.field.value_or("") + " \u2192 " + r.to.value_or("") +
                                      (r.existing && !row.outcome ? "  (new name already declared \u2014 kept only if the value matches)" : ""));
    case ProjectKeyPlanKind::authorize: return "new \u2014 empty store";
    case ProjectKeyPlanKind::set:
    case ProjectKeyPlanKind::ingest: return QString::fromStdString(r.field.value_or("") + (r.existing ? "  (replace)" : "  (new)"));
    }
    return {};
}
}  // namespace

ProjectKeyPlanPromptWindow::ProjectKeyPlanPromptWindow(std::shared_ptr<ProjectKeyPlanModel> model, std::function<void()> onClose)
    : ActionPromptWindow(QString::fromStdString(model ? model->title() : std::string("Project Keys")), std::move(onClose)), model_(model) {
    setObjectName("project-key-plan-prompt");
    // Refused while the rows are carried out (and while the device owner is asked): the sitting
    // ignores a close then, so the window must not pretend otherwise.
    setBusy([this] {
        auto held = model_.lock();
        return held && held->isBusy();
    });
    const bool store = model && model->kind() == ProjectKeyPlanKind::set;
    auto* column = PromptWidgets::column(this, 10, store ? 720 : 520);
    header_ = new RequestOriginHeader(this);
    column->addWidget(header_);
    consent_ = new QLabel(this);
    consent_->setObjectName("project-key-plan-consent");
    consent_->setFont(PromptWidgets::caption(font()));
    consent_->setWordWrap(true);
    PromptWidgets::setSecondary(consent_);
    column->addWidget(consent_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedHeight(store ? 380 : 240);
    rowsHost_ = new QWidget(scroll);
    rowsLayout_ = new QVBoxLayout(rowsHost_);
    rowsLayout_->setSpacing(6);
    rowsLayout_->setContentsMargins(0, 2, 0, 2);
    scroll->setWidget(rowsHost_);
    column->addWidget(scroll);

    status_ = new QLabel(this);
    status_->setObjectName("project-key-plan-status");
    status_->setFont(PromptWidgets::caption(font()));
    PromptWidgets::setSecondary(status_);
    column->addWidget(status_);

    auto buttons = PromptWidgets::buttonRow(this, "Close", "Submit");
    close_ = buttons.cancel;
    progress_ = buttons.progress;
    primary_ = buttons.primary;
    primary_->setObjectName("project-key-plan-submit");
    close_->setObjectName("project-key-plan-close");
    auto* hint = new QLabel(QString::fromStdString(ProjectKeyPlanPromptText::footerHint(model ? model->kind() : ProjectKeyPlanKind::set)), this);
    hint->setFont(PromptWidgets::caption(font()));
    PromptWidgets::setSecondary(hint);
    buttons.row->insertWidget(1, hint);
    column->addLayout(buttons.row);

    QObject::connect(primary_, &QPushButton::clicked, this, [this] { submitIfReady(); });
    QObject::connect(close_, &QPushButton::clicked, this, [this] { requestCancel(); });
    if (model) {
        QPointer<ProjectKeyPlanPromptWindow> self(this);
        model->setObserver([self](std::string_view property) {
            if (!self) return;
            if (property == "rows") self->rebuildRows();
            self->refresh();
        });
    }
    rebuildRows();
    refresh();
}

ProjectKeyPlanPromptWindow::~ProjectKeyPlanPromptWindow() {
    wipeSecretInput();
    if (auto model = model_.lock()) model->setObserver({});
}

void ProjectKeyPlanPromptWindow::wipeSecretInput() {
    for (auto& [id, input] : inputs_)
        if (input) PromptWidgets::wipe(*input);
}

void ProjectKeyPlanPromptWindow::rebuildRows() {
    auto model = model_.lock();
    if (!model) return;
    wipeSecretInput();
    inputs_.clear();
    while (auto* item = rowsLayout_->takeAt(0)) {
        if (auto* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    const ProjectKeyPlanKind kind = model->kind();
    auto addRow = [&](const ProjectKeyPlanModel::DisplayRow& row, bool open) {
        auto* line = new QWidget(rowsHost_);
        line->setObjectName(QString::fromStdString("project-key-plan-row-" + row.resolved.rowId));
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* project = new QLabel(QString::fromStdString(row.resolved.project), line);
        project->setFont(PromptWidgets::monospaced(font(), QFont::Normal));
        project->setFixedWidth(160);
        layout->addWidget(project);
        // Settled rows of authorize and ingest plans have no middle column.
        QLabel* middle = nullptr;
        if (open || kind == ProjectKeyPlanKind::rename || kind == ProjectKeyPlanKind::set) {
            middle = new QLabel(open ? rowText(row, kind) : QString::fromStdString(kind == ProjectKeyPlanKind::rename
                                                                                       ? row.resolved.field.value_or("") + " \u2192 " +
                                                                                             row.resolved.to.value_or("")
                                                                                       : row.resolved.field.value_or("")),
                                line);
            middle->setFont(PromptWidgets::monospaced(PromptWidgets::caption(font()), QFont::Normal));
            middle->setMinimumWidth(0);
            middle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            if (!open || kind == ProjectKeyPlanKind::set) {
                middle->setFixedWidth(250);
                layout->addWidget(middle);
            } else {
                layout->addWidget(middle, 1);
            }
        }
        if (open && kind == ProjectKeyPlanKind::set) {
            auto* input = new QLineEdit(line);
            input->setObjectName(QString::fromStdString("project-key-plan-input-" + row.resolved.rowId));
            input->setPlaceholderText(row.resolved.existing ? "Paste replacement" : "Paste key");
            PromptWidgets::makeSecretInput(*input);
            const std::string rowId = row.resolved.rowId;
            QObject::connect(input, &QLineEdit::textEdited, this, [this, rowId](const QString& text) {
                if (auto held = model_.lock()) held->setValue(PromptWidgets::secretBytes(text), rowId);
            });
            QObject::connect(input, &QLineEdit::returnPressed, this, [this] { submitIfReady(); });
            layout->addWidget(input, 1);
            inputs_[rowId] = input;
        } else if (!open) {
            auto* outcome = new QLabel(QString::fromStdString(ProjectKeyPlanPromptText::outcomeLabel(row)), line);
            outcome->setObjectName(QString::fromStdString("project-key-plan-outcome-" + row.resolved.rowId));
            outcome->setFont(PromptWidgets::caption(font()));
            outcome->setToolTip(QString::fromStdString(row.message.value_or("")));
            outcome->setMinimumWidth(0);
            outcome->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            layout->addWidget(outcome, 1);
        }
        rowsLayout_->addWidget(line);
    };
    for (const auto& row : model->rows())
        if (!row.outcome) addRow(row, true);
    for (const auto& row : model->rows())
        if (row.outcome) addRow(row, false);
    rowsLayout_->addStretch(1);
}

void ProjectKeyPlanPromptWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        submitIfReady();
        return;
    }
    ActionPromptWindow::keyPressEvent(event);
}

void ProjectKeyPlanPromptWindow::submitIfReady() {
    auto model = model_.lock();
    if (!model || !model->canSubmit()) return;
    std::weak_ptr<ProjectKeyPlanModel> weak = model;
    QTimer::singleShot(0, this, [weak] {
        if (auto held = weak.lock(); held && held->canSubmit()) held->submit();
    });
}

void ProjectKeyPlanPromptWindow::refresh() {
    auto model = model_.lock();
    if (!model) return;
    const auto& request = model->request();
    const auto kind = model->kind();
    header_->setDisplay(RequestOriginHeader::display(
        request, RequestedAction::forProjectKeyPlan(kind, static_cast<int>(model->fillableRows().size())), std::chrono::system_clock::now()));
    consent_->setText(QString::fromStdString(ProjectKeyPlanPromptText::consentNotice(kind, model->alreadyAuthorizedCount())));
    status_->setVisible(model->statusMessage().has_value());
    status_->setText(QString::fromStdString(model->statusMessage().value_or("")));
    primary_->setText(QString::fromStdString(ProjectKeyPlanPromptText::submitTitle(*model)));
    primary_->setEnabled(model->canSubmit());
    close_->setEnabled(!model->isBusy() && !model->isFinished());
    progress_->setVisible(model->isSubmitting());
    for (auto& [id, input] : inputs_) input->setReadOnly(model->isSubmitting());
    if (model->errorMessage() && !alert_) {
        alert_ = PromptWidgets::alert(this, *model->errorMessage(), [weak = model_] {
            if (auto held = weak.lock()) held->dismissErrorMessage();
        });
    } else if (!model->errorMessage() && alert_) {
        alert_->close();
    }
}

}  // namespace vantle
