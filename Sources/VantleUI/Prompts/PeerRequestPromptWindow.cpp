#include "VantleUI/Prompts/PeerRequestPromptWindow.h"

#include "VantleUI/Prompts/ElidedLabel.h"
#include "VantleUI/Prompts/PromptWidgets.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantle {

PeerRequestPromptWindow::PeerRequestPromptWindow(const QString& title, std::function<void()> onCancel, const QString& name, int width,
                                                 QStyle::StandardPixmap icon)
    : ActionPromptWindow(title, std::move(onCancel)), name_(name) {
    setObjectName(widgetName("prompt"));
    column_ = PromptWidgets::column(this, 12, width);
    headline_ = PromptWidgets::iconHeadline(this, column_, icon, widgetName("headline"));
    reason_ = PromptWidgets::secondaryText(this, column_, widgetName("reason"));
}

void PeerRequestPromptWindow::finish(std::function<void()> approve) {
    error_ = PromptWidgets::errorText(this, column_, widgetName("error"));

    auto buttons = PromptWidgets::buttonRow(this, "Decline", "Approve");
    progress_ = buttons.progress;
    buttons.primary->setObjectName(widgetName("approve"));
    buttons.cancel->setObjectName(widgetName("decline"));
    column_->addLayout(buttons.row);
    QObject::connect(buttons.cancel, &QPushButton::clicked, this, [this] { requestCancel(); });
    QObject::connect(buttons.primary, &QPushButton::clicked, this, [approve = std::move(approve)] {
        if (approve) approve();
    });
}

void PeerRequestPromptWindow::showShared(const std::string& headline, const std::optional<std::string>& reason,
                                         const std::optional<std::string>& error, bool showsProgress) {
    headline_->setText(QString::fromStdString(headline));
    reason_->setVisible(reason.has_value());
    reason_->setText(QString::fromStdString(reason.value_or("")));
    PromptWidgets::showError(*error_, error);
    progress_->setVisible(showsProgress);
    fitContentWhileShown();
}

}  // namespace vantle
