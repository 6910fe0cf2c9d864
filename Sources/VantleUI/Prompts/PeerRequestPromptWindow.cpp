/*
 * Builds and updates the common frame of the peer request prompts. The constructor lays out the
 * headline and the reason, the derived prompt adds its own lines, and finish() puts the error line
 * and buttons below them. After that, show() can be called for each new presentation.
 */
#include "VantleUI/Prompts/PeerRequestPromptWindow.h"

#include "VantleUI/Prompts/ElidedLabel.h"
#include "VantleUI/Prompts/PromptWidgets.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantle {

void PeerRequestPromptPresentation::setShared(std::string headlineText, const std::string* requestReason,
                                              const std::optional<std::string>& promptError, bool isBusy) {
    headline = std::move(headlineText);
    // A null or empty reason leaves the field untouched, so it is absent only if the presentation
    // started out fresh.
    if (requestReason && !requestReason->empty()) reason = PromptWidgets::displayCut(*requestReason);
    error = promptError;
    showsProgress = isBusy;
}

PeerRequestPromptWindow::PeerRequestPromptWindow(const QString& title, std::function<void()> onCancel, const QString& name, int width,
                                                 QStyle::StandardPixmap icon)
    : ActionPromptWindow(title, std::move(onCancel)), name_(name) {
    setObjectName(widgetName("prompt"));
    column_ = PromptWidgets::column(this, 12, width);
    headline_ = PromptWidgets::iconHeadline(this, column_, icon, widgetName("headline"));
    reason_ = PromptWidgets::secondaryText(this, column_, widgetName("reason"));
}

void PeerRequestPromptWindow::finish(std::function<void()> approve) {
    // The error label and progress bar exist only from here on, and show() uses both, so finish()
    // must run before the first show().
    error_ = PromptWidgets::errorText(this, column_, widgetName("error"));

    auto buttons = PromptWidgets::buttonRow(this, "Decline", "Approve", widgetName("decline"), widgetName("approve"));
    progress_ = buttons.progress;
    column_->addLayout(buttons.row);
    QObject::connect(buttons.cancel, &QPushButton::clicked, this, [this] { requestCancel(); });
    // The approval is checked before the call because calling an empty std::function throws.
    QObject::connect(buttons.primary, &PersonalPushButton::chosen, this, [approve = std::move(approve)] {
        if (approve) approve();
    });
}

void PeerRequestPromptWindow::show(const PeerRequestPromptPresentation& view) {
    headline_->setText(QString::fromStdString(view.headline));
    reason_->setVisible(view.reason.has_value());
    reason_->setText(QString::fromStdString(view.reason.value_or("")));
    PromptWidgets::showError(*error_, view.error);
    progress_->setVisible(view.showsProgress);
    // Comes last, since showing or hiding the reason and the error changes the height the content
    // needs.
    fitContentWhileShown();
}

}  // namespace vantle
