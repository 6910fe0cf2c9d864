#include "VantleUI/Prompts/AccessRequestPrompt.h"

#include "Vantle/Intake/AccessApprovalDesk.h"
#include "VantlePlatform/Session/LocalTimeText.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantleUI/Prompts/ElidedLabel.h"
#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Shell/ShellEvents.h"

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
    return LocalTimeText::inPersonsLocale(request->respondBy());
}

AccessRequestPromptPresentation AccessRequestPromptPresentation::of(const AccessRequestPromptState& state) {
    AccessRequestPromptPresentation view;
    const std::int64_t requested = state.request ? state.request->requestedDays : 0;
    const std::string name = state.request ? state.request->requesterDisplayName : std::string("Someone");
    view.headline = name + " is asking for access to " + std::string(PlatformWords::thisComputer);
    if (state.request && !state.request->reason.empty()) view.reason = PromptWidgets::displayCut(state.request->reason);
    view.duration = "Requested for " + accessDays(requested) + ".";
    view.explanation = "If you approve, " + (state.request ? state.request->requesterDisplayName : std::string("they")) +
                       " will be able to connect to " + std::string(PlatformWords::thisComputer) + " over SSH for " +
                       accessDays(requested) + " from approval. Their key is removed automatically when that window ends.";
    view.respondBy = state.request ? PromptWidgets::respondByLine(state.request->respondBy()) : "Respond by .";
    view.error = state.promptError;
    view.showsProgress = state.isBusy;
    return view;
}

AccessRequestPromptWindow::AccessRequestPromptWindow(std::shared_ptr<AccessApprovalDesk> desk, ShellEvents& events,
                                                     std::function<void()> onCancel, std::function<void()> approve)
    : ActionPromptWindow(AccessRequestPromptPresentation::windowTitle, std::move(onCancel)), desk_(desk), approve_(std::move(approve)) {
    setObjectName("access-request-prompt");
    auto* column = PromptWidgets::column(this, 12, 400);

    headline_ = PromptWidgets::iconHeadline(this, column, QStyle::SP_ComputerIcon, "access-request-headline");
    reason_ = PromptWidgets::secondaryText(this, column, "access-request-reason");
    duration_ = PromptWidgets::notice(this, column, "access-request-duration");
    explanation_ = PromptWidgets::notice(this, column, "access-request-explanation");
    respondBy_ = PromptWidgets::notice(this, column, "access-request-respond-by");
    error_ = PromptWidgets::errorText(this, column, "access-request-error");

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
        auto held = desk_.lock();
        return held && held->isBusy();
    });

    auto read = [this] {
        AccessRequestPromptState state;
        if (auto held = desk_.lock()) {
            state.request = held->request();
            state.promptError = held->promptError();
            state.isBusy = held->isBusy();
        }
        refresh(state);
    };
    QObject::connect(&events, &ShellEvents::vaultChanged, this, read);
    read();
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
    fitContentWhileShown();
}

}  // namespace vantle
