#include "VantleUI/Tray/FallbackWindow.h"
#include "VantleUI/Palette/CompositorSizing.h"

#include "Vantle/Update/UpdateModel.h"
#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Shell/WindowParts.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace vantle {

FallbackWindow::FallbackWindow(QMenu* menu, QWidget* parent) : QWidget(parent), menu_(menu) {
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
    WindowParts::embolden(version);
    texts->addWidget(version);
    description_ = new QLabel(this);
    description_->setObjectName("fallback-description");
    description_->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(description_);
    row->addLayout(texts, 1);

    menuButton_ = new QPushButton("&Menu", this);
    menuButton_->setObjectName("fallback-menu-button");
    // The button opens the menu itself, where it fits: Qt's own button menu is placed from the
    // window's position, which a Wayland client is never told.
    QObject::connect(menuButton_, &QPushButton::clicked, this, [this] { openMenu(); });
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
    CompositorSizing::adjustSize(*this);
    if (isVisible()) move(right - frameGeometry().width() + 1, y());
}

QPoint FallbackWindow::menuPosition(const QRect& button, const QSize& menu, const QRect& area) {
    // Below the button, its right edge at the button's (the window sits against the screen's right);
    // above it where the screen ends first; against the screen's edge where neither side has room.
    QPoint at(button.right() + 1 - menu.width(), button.bottom() + 1);
    if (at.y() + menu.height() > area.bottom() + 1) {
        const int above = button.top() - menu.height();
        at.setY(above >= area.top() ? above : area.bottom() + 1 - menu.height());
    }
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - menu.width())));
    at.setY(std::max(at.y(), area.top()));
    return at;
}

void FallbackWindow::openMenu() {
    if (menu_ == nullptr || menu_->isVisible()) return;
    // A popup on Wayland is placed relative to the window it belongs to, and shown at all only
    // with one: the menu has no parent widget, so its window is told which one.
    menu_->winId();
    if (QWindow* own = window()->windowHandle(); own && menu_->windowHandle()) menu_->windowHandle()->setTransientParent(own);
    const QRect area = screen()->availableGeometry();
    // The menu is built from the current state as it is about to show; a taller one than the
    // screen scrolls.
    menu_->setMaximumHeight(area.height());
    menu_->ensurePolished();
    const QRect button(menuButton_->mapToGlobal(QPoint(0, 0)), menuButton_->size());
    menu_->popup(menuPosition(button, menu_->sizeHint(), area));
}

void FallbackWindow::closeEvent(QCloseEvent* event) {
    // Hiding it would leave the app without any window or icon.
    event->ignore();
    showMinimized();
}

}  // namespace vantle
