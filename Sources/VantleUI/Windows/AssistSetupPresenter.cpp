#include "VantleUI/Windows/AssistSetupPresenter.h"

#include "VantleUI/Shell/VantleAppDelegate.h"
#include "VantleUI/Settings/HumanAccessPolicyControl.h"
#include "VantleUI/Windows/NavigationPresentation.h"
#include "VantleUI/Windows/SystemPermissions.h"

#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace vantle {

AssistSetupPresenter::AssistSetupPresenter(std::shared_ptr<HumanAccessSession> session, ShellEvents& events)
    : session_(std::move(session)), events_(events) {}

void AssistSetupPresenter::present(bool endingLaunchSuppression) {
    if (endingLaunchSuppression) VantleAppDelegate::endLaunchSuppression();
    if (!window_) {
        auto* window = new QWidget;
        window->setObjectName("assist-setup");
        window->setWindowTitle(title);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        auto* column = new QVBoxLayout(window);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(14);
        auto* permissions = new QFormLayout;
        for (const PermissionRequirement& requirement : SystemPermissions::assistChecklist()) {
            auto* status = new QLabel(window);
            status->setObjectName(QString::fromStdString("assist-permission-" + requirement.id));
            permissions->addRow(QString::fromStdString(requirement.title), status);
        }
        column->addLayout(permissions);
        auto* note = new QLabel("This desktop does not report these permissions to applications.", window);
        note->setWordWrap(true);
        note->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(note);
        if (session_) column->addWidget(new HumanAccessPolicyControl(session_, events_, window));
        column->setSizeConstraint(QLayout::SetFixedSize);
        window_ = window;
    }
    refreshStatuses();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        window_->adjustSize();
        QRect frame = window_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    frontWindow(window_);
}

void AssistSetupPresenter::refreshStatuses() {
    const auto checklist = SystemPermissions::assistChecklist();
    const auto statuses = SystemPermissions::statuses(checklist);
    for (const PermissionRequirement& requirement : checklist) {
        auto* label = window_->findChild<QLabel*>(QString::fromStdString("assist-permission-" + requirement.id));
        if (label != nullptr) label->setText(QString::fromStdString(SystemPermissions::displayText(statuses.at(requirement.id))));
    }
}

}  // namespace vantle
