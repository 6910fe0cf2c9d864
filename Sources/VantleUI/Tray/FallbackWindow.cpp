#include "VantleUI/Tray/FallbackWindow.h"

#include "Vantle/Update/UpdateModel.h"
#include "VantleUI/Shell/KeyboardAccess.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantle {

FallbackWindow::FallbackWindow(QMenu* menu, QWidget* parent) : QWidget(parent) {
    setObjectName("fallback-window");
    setWindowTitle(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(12);
    icon_ = new QLabel(this);
    icon_->setObjectName("fallback-icon");
    icon_->setFixedSize(32, 32);
    row->addWidget(icon_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* version = new QLabel(QString::fromStdString("Vantle  v" + UpdateModel::currentVersion()), this);
    version->setObjectName("fallback-version");
    QFont bold = version->font();
    bold.setBold(true);
    version->setFont(bold);
    texts->addWidget(version);
    description_ = new QLabel(this);
    description_->setObjectName("fallback-description");
    description_->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(description_);
    row->addLayout(texts, 1);

    menuButton_ = new QPushButton("&Menu", this);
    menuButton_->setObjectName("fallback-menu-button");
    menuButton_->setMenu(menu);
    row->addWidget(menuButton_, 0, Qt::AlignVCenter);
    setMinimumWidth(300);
    KeyboardAccess::installWindowRoles();
}

void FallbackWindow::setState(const QIcon& icon, const QString& description) {
    icon_->setPixmap(icon.pixmap(32, 32));
    // Only a state worth noticing gets a line; the version line already names the app.
    description_->setText(description);
    description_->setVisible(description != QLatin1String("Vantle"));
    icon_->setToolTip(description);
    // The window was sized for the line it had: a longer one would run under the Menu button. It
    // grows to fit, leftwards, so that it stays against the edge it was placed by.
    const int right = frameGeometry().right();
    adjustSize();
    if (isVisible()) move(right - frameGeometry().width() + 1, y());
}

void FallbackWindow::closeEvent(QCloseEvent* event) {
    // Hiding it would leave the app without any window or icon.
    event->ignore();
    showMinimized();
}

}  // namespace vantle
