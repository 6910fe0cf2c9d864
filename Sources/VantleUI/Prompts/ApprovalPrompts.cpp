/*
 * Turns a resolved agent request into plain presentation values and shows them in the credential
 * plan and generated secret prompts. Each window's constructor builds its widgets on top of the
 * shared frame and then calls refresh with the initial state. A refresh runs the state through the
 * matching presentation's of, lays out the prompt's own rows and hands the rest to showCommon.
 * Approval travels the other way: the approve button reaches approveIfReady, which calls the
 * owner's callback on a later turn of the event loop if approveEnabled_ still holds. showCommon
 * writes that flag, so the latest refresh decides.
 */
#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Prompts/ApprovalPrompts.h"

#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Text/JoinedText.h"
#include "VantleUI/Prompts/ElidedLabel.h"
#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Prompts/RequestOriginHeader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace vantle {

namespace {

// Two spaces stand on either side of the middle dot, so the placements "A" and "B" read as "A  ·
// B" on one line.
constexpr const char* destinationSeparator = "  \u00b7  ";

void clear(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        // takeAt hands over the item but not its widget, which still belongs to its parent.
        // deleteLater leaves the deletion to the event loop, so a handler that led to this refresh
        // is not left running on a destroyed widget.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        if (QLayout* inner = item->layout()) {
            while (QLayoutItem* child = inner->takeAt(0)) {
                if (QWidget* widget = child->widget()) widget->deleteLater();
                delete child;
            }
        }
        delete item;
    }
}

}  // namespace

// ---- Credential plan ------------------------------------------------------------------------------

std::string CredentialPlanPromptPresentation::rowName(const CredentialPlanRow& row) {
    if (row.destinations.empty()) return "credential";
    const GeneratedSecretDestination& first = row.destinations.front();
    const auto& fields = first.fields();
    // The field that serves as the name depends on the destination's kind. With fields {"a", "b",
    // "c"}, custody and production give "b", the two service kinds give "c" and operatorCredential
    // gives "a". Each branch checks the size before it reads, so a list that is too short falls
    // back to the fixed word.
    switch (first.kind()) {
    case GeneratedSecretDestination::Case::custody:
    case GeneratedSecretDestination::Case::production: return fields.size() > 1 ? fields[1] : "credential";
    case GeneratedSecretDestination::Case::productionService:
    case GeneratedSecretDestination::Case::productionServiceOnHost: return fields.empty() ? "credential" : fields.back();
    case GeneratedSecretDestination::Case::operatorCredential: return fields.empty() ? "credential" : fields.front();
    }
    return "credential";
}

std::string CredentialPlanPromptPresentation::windowTitle(std::size_t resolvedRows) {
    return "Vantle \u2014 " + std::to_string(resolvedRows) + " Credential" + (resolvedRows == 1 ? "" : "s");
}

CredentialPlanPromptPresentation CredentialPlanPromptPresentation::of(const CredentialPlanPromptState& state, BridgeDate now) {
    CredentialPlanPromptPresentation view;
    // Header, rows and disclosure need both the request and its resolution; with either absent
    // they stay empty. The button, progress and alert values below are copied in both cases, so an
    // error can still be shown without rows.
    if (state.request && state.resolution) {
        const std::optional<std::string> action =
            state.request->credentialPlan ? std::optional(state.request->credentialPlan->promptSummary()) : std::nullopt;
        view.header = RequestOriginHeader::display(*state.request, action, now);
        bool destructive = false;
        for (const auto& resolved : *state.resolution) {
            Row row;
            row.destructive = isDestructive(resolved.row.op);
            row.headline = std::string(promptVerb(resolved.row.op)) + " " + rowName(resolved.row);
            row.destinations = joined(resolved.placementLines, destinationSeparator);
            // One destructive row is enough to put the warning about deleting on the whole prompt,
            // and a later harmless row cannot take it back.
            destructive = destructive || row.destructive;
            view.rows.push_back(std::move(row));
        }
        view.disclosure = destructive ? "Vantle creates strong random values. You never see them. Deleting cannot be undone."
                                      : "Vantle creates strong random values. You never see them.";
    }
    view.approveEnabled = state.canApprove;
    view.showsProgress = state.isBusy;
    view.alert = state.errorMessage;
    return view;
}

// ---- Generated secret -------------------------------------------------------------------------------

std::string GeneratedSecretPromptPresentation::windowTitle(const std::optional<AgentSecretRequest>& request,
                                                           const std::optional<ResolvedGeneratedSecretLines>& resolution) {
    // A set supersededKeyId is the whole test for a replacement; its text is not shown. The
    // presentation's of applies the same test, so title and button agree when given the same
    // state.
    const bool replaces = resolution && resolution->supersededKeyId;
    return (request ? request->project : std::string("Project")) + " \u2014 " + (replaces ? "Replace Credential" : "New Credential");
}

GeneratedSecretPromptPresentation GeneratedSecretPromptPresentation::of(const GeneratedSecretPromptState& state, BridgeDate now) {
    GeneratedSecretPromptPresentation view;
    const bool replaces = state.resolution && state.resolution->supersededKeyId;
    if (state.request && state.resolution) {
        view.header = RequestOriginHeader::display(
            *state.request, std::string(replaces ? "Replace an existing credential" : "Create a new credential"), now);
        // The first field names the credential; a request with no fields is shown under its
        // project instead.
        view.credentialName = state.request->fields.empty() ? state.request->project : state.request->fields.front();
        view.destinations = state.resolution->placementLines;
        view.disclosure = "Vantle creates a strong random value. You never see it.";
    }
    // Set outside the block above, so the button has a title even without a resolution; it then
    // reads Create.
    view.approveTitle = replaces ? "Replace" : "Create";
    view.approveEnabled = state.canApprove;
    view.showsProgress = state.isBusy;
    view.alert = state.errorMessage;
    return view;
}

// ---- Windows ------------------------------------------------------------------------------------------

ApprovalPromptWindow::ApprovalPromptWindow(const QString& title, int width, std::function<void()> onCancel, std::function<void()> approve,
                                           std::function<void()> dismissError, const QString& approveName, const QString& objectPrefix)
    : ActionPromptWindow(title, std::move(onCancel)), approve_(std::move(approve)), dismissError_(std::move(dismissError)) {
    auto* column = PromptWidgets::column(this, 10, width);
    header_ = new RequestOriginHeader(this);
    column->addWidget(header_);
    // The rows live in a widget of their own, so a derived window can fill or hide that block
    // without disturbing the header and disclosure around it.
    rowsHolder_ = new QWidget(this);
    rows_ = new QVBoxLayout(rowsHolder_);
    rows_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(rowsHolder_);
    disclosure_ = PromptWidgets::label(this, objectPrefix + "-disclosure");
    disclosure_->setFont(PromptWidgets::smallCaption(font()));
    disclosure_->setWordWrap(true);
    PromptWidgets::setSecondary(disclosure_, 0.5);
    column->addWidget(disclosure_);

    auto buttons = PromptWidgets::buttonRow(this, "Cancel", approveName, objectPrefix + "-cancel", objectPrefix + "-approve");
    progress_ = buttons.progress;
    approveButton_ = buttons.primary;
    column->addLayout(buttons.row);
    QObject::connect(buttons.cancel, &QPushButton::clicked, this, [this] { requestCancel(); });
    QObject::connect(buttons.primary, &PersonalPushButton::chosen, this, [this] { approveIfReady(); });
}

void ApprovalPromptWindow::approveIfReady() {
    if (!approveEnabled_ || !approve_) return;
    // On the next turn, once the button's own click has ended.
    QTimer::singleShot(0, this, [this] {
        // The conditions are read again because a refresh may have withdrawn approval between the
        // click and this turn. The timer has this window as its context, so Qt drops the call if
        // the window is destroyed first.
        if (approveEnabled_ && approve_) approve_();
    });
}

void ApprovalPromptWindow::showCommon(const std::optional<RequestOriginDisplay>& header, const std::optional<std::string>& disclosure,
                                      const std::string& approveTitle, bool approveEnabled, bool progress,
                                      const std::optional<std::string>& alert) {
    header_->showDisplay(header);
    disclosure_->setVisible(disclosure.has_value());
    disclosure_->setText(QString::fromStdString(disclosure.value_or("")));
    // Stored apart from the button's own enabled state, because the delayed approval consults this
    // flag and not the widget.
    approveEnabled_ = approveEnabled;
    approveButton_->setText(QString::fromStdString(approveTitle));
    approveButton_->setEnabled(approveEnabled);
    // Must follow setText: Qt replaces a button's shortcut whenever its text is set, so a change
    // from Create to Replace would lose a mnemonic assigned earlier.
    KeyboardAccess::assignMnemonics(*this);
    progress_->setVisible(progress);
    PromptWidgets::followAlert(this, alert_, alert, [this] {
        if (dismissError_) dismissError_();
    });
}

CredentialPlanPromptWindow::CredentialPlanPromptWindow(const CredentialPlanPromptState& initial, std::function<void()> onCancel,
                                                       std::function<void()> approve, std::function<void()> dismissError)
    : ApprovalPromptWindow(
          QString::fromStdString(CredentialPlanPromptPresentation::windowTitle(initial.resolution ? initial.resolution->size() : 0)), 420,
          std::move(onCancel), std::move(approve), std::move(dismissError), "Approve", "credential-plan") {
    setObjectName("credential-plan-prompt");
    rowsHolder_->setObjectName("credential-plan-rows");
    rows_->setSpacing(5);
    // Comes last because it draws into the rows layout set up above. The window title was computed
    // from the initial state in the initializer list, and refresh does not touch it.
    refresh(initial);
}

void CredentialPlanPromptWindow::refresh(const CredentialPlanPromptState& state) {
    const auto view = CredentialPlanPromptPresentation::of(state, Clock::system().now());
    clear(rows_);
    for (const auto& row : view.rows) {
        auto* line = new QHBoxLayout;
        line->setSpacing(7);
        // A destructive row gets a red cross, any other row an arrow in the secondary style; the
        // fixed width keeps the headlines aligned whichever sign is used.
        auto* icon = PromptWidgets::label(rowsHolder_, {}, QString::fromUtf8(row.destructive ? "\u2715" : "\u2192"));
        icon->setFixedWidth(13);
        icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        icon->setFont(PromptWidgets::smallCaption(font()));
        if (row.destructive)
            icon->setStyleSheet("color: #c62828;");
        else
            PromptWidgets::setSecondary(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        // Eliding in the middle keeps the verb at the start and the end of a long name readable;
        // the destinations below lose their tail instead.
        auto* headline = new ElidedLabel(Qt::ElideMiddle, 1, rowsHolder_);
        QFont medium = PromptWidgets::caption(font());
        medium.setWeight(QFont::Medium);
        headline->setFont(medium);
        headline->setText(QString::fromStdString(row.headline));
        auto* destinations = new ElidedLabel(Qt::ElideRight, 2, rowsHolder_);
        destinations->setFont(PromptWidgets::smallCaption(font()));
        PromptWidgets::setSecondary(destinations);
        destinations->setText(QString::fromStdString(row.destinations));
        texts->addWidget(headline);
        texts->addWidget(destinations);
        line->addWidget(icon, 0, Qt::AlignTop);
        line->addLayout(texts, 1);
        rows_->addLayout(line);
    }
    // A hidden widget takes no space in a Qt layout, so a prompt without rows shows no gap here.
    rowsHolder_->setVisible(!view.rows.empty());
    showCommon(view.header, view.disclosure, "Approve", view.approveEnabled, view.showsProgress, view.alert);
}

GeneratedSecretPromptWindow::GeneratedSecretPromptWindow(const GeneratedSecretPromptState& initial, std::function<void()> onCancel,
                                                         std::function<void()> approve, std::function<void()> dismissError)
    : ApprovalPromptWindow(QString::fromStdString(GeneratedSecretPromptPresentation::windowTitle(initial.request, initial.resolution)), 400,
                           std::move(onCancel), std::move(approve), std::move(dismissError), "Create", "generated-secret") {
    setObjectName("generated-secret-prompt");
    rowsHolder_->setObjectName("generated-secret-destinations");
    rows_->setSpacing(3);
    // Has to exist before refresh runs at the end of this constructor, since refresh writes to it
    // unconditionally.
    name_ = new ElidedLabel(Qt::ElideMiddle, 1, this);
    name_->setObjectName("generated-secret-key");
    name_->setFont(PromptWidgets::monospaced(font(), QFont::Medium));
    // The credential's name sits between the header and the destinations.
    static_cast<QVBoxLayout*>(layout())->insertWidget(1, name_);
    refresh(initial);
}

void GeneratedSecretPromptWindow::refresh(const GeneratedSecretPromptState& state) {
    const auto view = GeneratedSecretPromptPresentation::of(state, Clock::system().now());
    name_->setVisible(view.credentialName.has_value());
    name_->setText(QString::fromStdString(view.credentialName.value_or("")));
    clear(rows_);
    for (const auto& destination : view.destinations) {
        auto* line = new ElidedLabel(Qt::ElideRight, 2, rowsHolder_);
        line->setFont(PromptWidgets::caption(font()));
        line->setText(QString::fromStdString("\u2192 " + destination));
        rows_->addWidget(line);
    }
    rowsHolder_->setVisible(!view.destinations.empty());
    // Unlike in the plan prompt, the button title comes from the view, because it depends on
    // whether the resolution replaces a key.
    showCommon(view.header, view.disclosure, view.approveTitle, view.approveEnabled, view.showsProgress, view.alert);
}

}  // namespace vantle
