#include "VantleUI/Prompts/AuthRequestPrompt.h"

#include "VantlePlatform/Text/PlatformWords.h"

#include "Vantle/Intake/DeviceConfirmationDesk.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/Prompts/ElidedLabel.h"
#include "VantleUI/Prompts/PromptWidgets.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace vantle {

AuthRequestPromptPresentation AuthRequestPromptPresentation::of(const AuthRequestPromptState& state) {
    AuthRequestPromptPresentation view;
    view.headline = (state.request ? state.request->requesterDisplayName : std::string("Someone")) + " is asking you to confirm";
    if (state.request && !state.request->reason.empty()) view.reason = PromptWidgets::displayCut(state.request->reason);
    view.explanation = "Approving proves your device is present. It grants no access to " + std::string(PlatformWords::yourComputer) + ".";
    view.error = state.promptError;
    view.showsProgress = state.isBusy;
    return view;
}

AuthRequestPromptWindow::AuthRequestPromptWindow(std::shared_ptr<DeviceConfirmationDesk> desk, ShellEvents& events,
                                                 std::function<void()> onCancel, std::function<void()> approve)
    : ActionPromptWindow(AuthRequestPromptPresentation::windowTitle, std::move(onCancel)), desk_(desk) {
    setObjectName("auth-request-prompt");
    auto* column = PromptWidgets::column(this, 12, 380);

    headline_ = PromptWidgets::iconHeadline(this, column, QStyle::SP_MessageBoxQuestion, "auth-request-headline");
    reason_ = PromptWidgets::secondaryText(this, column, "auth-request-reason");
    PromptWidgets::notice(this, column, "auth-request-explanation")
        ->setText(QString::fromStdString(AuthRequestPromptPresentation::of({}).explanation));
    error_ = PromptWidgets::errorText(this, column, "auth-request-error");

    auto buttons = PromptWidgets::buttonRow(this, "Decline", "Approve");
    progress_ = buttons.progress;
    buttons.primary->setObjectName("auth-request-approve");
    buttons.cancel->setObjectName("auth-request-decline");
    column->addLayout(buttons.row);
    QObject::connect(buttons.cancel, &QPushButton::clicked, this, [this] { requestCancel(); });
    QObject::connect(buttons.primary, &QPushButton::clicked, this, [approve = std::move(approve)] {
        if (approve) approve();
    });

    auto read = [this] {
        AuthRequestPromptState state;
        if (auto held = desk_.lock()) {
            state.request = held->request();
            state.promptError = held->promptError();
            state.isBusy = held->appIsBusy();
        }
        refresh(state);
    };
    QObject::connect(&events, &ShellEvents::vaultChanged, this, read);
    read();
}

void AuthRequestPromptWindow::refresh(const AuthRequestPromptState& state) {
    const auto view = AuthRequestPromptPresentation::of(state);
    headline_->setText(QString::fromStdString(view.headline));
    reason_->setVisible(view.reason.has_value());
    reason_->setText(QString::fromStdString(view.reason.value_or("")));
    error_->setVisible(view.error.has_value());
    error_->setText(QString::fromStdString(view.error.value_or("")));
    progress_->setVisible(view.showsProgress);
    fitContentWhileShown();
}

}  // namespace vantle
