#include "VantleUI/Prompts/AccessRequestPrompt.h"

#include "Vantle/VaultModel/VaultModel.h"
#include "VantlePlatform/LocalTimeText.h"
#include "VantlePlatform/PlatformWords.h"
#include "VantleUI/Prompts/ElidedLabel.h"
#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Shell/ShellEvents.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace vantle {

namespace {

std::string accessDays(std::int64_t count) { return std::to_string(count) + (count == 1 ? " day" : " days"); }

}  // namespace

std::string AccessRequestPromptPresentation::respondByText(const std::optional<AccessRequest>& request) {
    if (!request) return {};
    return LocalTimeText::abbreviatedDateShortTime(request->respondBy());
}

AccessRequestPromptPresentation AccessRequestPromptPresentation::of(const AccessRequestPromptState& state) {
    AccessRequestPromptPresentation view;
    const std::int64_t requested = state.request ? state.request->requestedDays : 0;
    const std::string name = state.request ? state.request->requesterDisplayName : std::string("Someone");
    view.headline = name + " is asking for access to " + std::string(PlatformWords::thisComputer);
    if (state.request && !state.request->reason.empty()) view.reason = state.request->reason;
    view.duration = "Requested for " + accessDays(requested) + ".";
    view.explanation = "If you approve, " + (state.request ? state.request->requesterDisplayName : std::string("they")) +
                       " will be able to connect to " + std::string(PlatformWords::thisComputer) + " over SSH for " + accessDays(requested) +
                       " from approval. Their key is removed automatically when that window ends.";
    view.respondBy = "Respond by " + respondByText(state.request) + ".";
    view.error = state.promptError;
    view.showsProgress = state.isBusy;
    return view;
}

AccessRequestPromptWindow::AccessRequestPromptWindow(std::shared_ptr<VaultModel> model, ShellEvents& events, std::function<void()> onCancel,
                                                     std::function<void()> approve)
    : ActionPromptWindow(AccessRequestPromptPresentation::windowTitle, std::move(onCancel)), model_(model), approve_(std::move(approve)) {
    setObjectName("access-request-prompt");
    auto* column = PromptWidgets::column(this, 12, 400);

    auto* headlineRow = new QHBoxLayout;
    headlineRow->setSpacing(8);
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(20, 20));
    icon->setAlignment(Qt::AlignTop);
    headline_ = new ElidedLabel(Qt::ElideRight, 2, this);
    headline_->setObjectName("access-request-headline");
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    headline_->setFont(bold);
    headlineRow->addWidget(icon, 0, Qt::AlignTop);
    headlineRow->addWidget(headline_, 1);
    column->addLayout(headlineRow);

    reason_ = new QLabel(this);
    reason_->setObjectName("access-request-reason");
    reason_->setWordWrap(true);
    PromptWidgets::setSecondary(reason_);
    column->addWidget(reason_);

    auto caption = [this, column](const char* name) {
        auto* label = new QLabel(this);
        label->setObjectName(name);
        label->setFont(PromptWidgets::caption(font()));
        label->setWordWrap(true);
        PromptWidgets::setSecondary(label);
        column->addWidget(label);
        return label;
    };
    duration_ = caption("access-request-duration");
    explanation_ = caption("access-request-explanation");
    respondBy_ = caption("access-request-respond-by");

    error_ = new QLabel(this);
    error_->setObjectName("access-request-error");
    error_->setFont(PromptWidgets::caption(font()));
    error_->setWordWrap(true);
    error_->setStyleSheet("color: #c62828;");
    column->addWidget(error_);

    auto buttons = PromptWidgets::buttonRow(this, "Decline", "Approve");
    progress_ = buttons.progress;
    buttons.primary->setObjectName("access-request-approve");
    buttons.cancel->setObjectName("access-request-decline");
    column->addLayout(buttons.row);
    QObject::connect(buttons.cancel, &QPushButton::clicked, this, [this] { requestCancel(); });
    QObject::connect(buttons.primary, &QPushButton::clicked, this, [this] {
        if (approve_) approve_();
    });
    // While an answer is under way a close by the person is refused without a second answer.
    setBusy([this] {
        auto held = model_.lock();
        return held && held->isApprovingAccess();
    });

    auto read = [this] {
        AccessRequestPromptState state;
        if (auto held = model_.lock()) {
            state.request = held->pendingAccessRequest();
            state.promptError = held->accessPromptError();
            state.isBusy = held->isApprovingAccess();
        }
        refresh(state);
    };
    QObject::connect(&events, &ShellEvents::vaultChanged, this, read);
    read();
}

void AccessRequestPromptWindow::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        event->accept();
        if (approve_) approve_();
        return;
    }
    ActionPromptWindow::keyPressEvent(event);
}

void AccessRequestPromptWindow::refresh(const AccessRequestPromptState& state) {
    const auto view = AccessRequestPromptPresentation::of(state);
    headline_->setText(QString::fromStdString(view.headline));
    reason_->setVisible(view.reason.has_value());
    reason_->setText(QString::fromStdString(view.reason.value_or("")));
    duration_->setText(QString::fromStdString(view.duration));
    explanation_->setText(QString::fromStdString(view.explanation));
    respondBy_->setText(QString::fromStdString(view.respondBy));
    error_->setVisible(view.error.has_value());
    error_->setText(QString::fromStdString(view.error.value_or("")));
    progress_->setVisible(view.showsProgress);
}

}  // namespace vantle
