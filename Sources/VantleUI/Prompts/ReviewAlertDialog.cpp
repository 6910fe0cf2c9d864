/*
 * Supplies the common frame of a modal review, which a subclass fills from top to bottom: the
 * alert row, its own content, then the buttons. The Sizing given at construction decides both how
 * the layout constrains the dialog and whether showEvent() fits it to the screen. addButtons()
 * also records the continue button, to which showEvent() gives the keyboard.
 */
#include "VantleUI/Prompts/ReviewAlertDialog.h"

#include "VantleUI/Prompts/ActionPromptWindow.h"
#include "VantleUI/Prompts/PromptWidgets.h"
#include "VantleUI/Shell/QtStartup.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace vantle {

ReviewAlertDialog::ReviewAlertDialog(const QString& objectName, const QString& title, Sizing sizing, QWidget* parent)
    : QDialog(parent), sizing_(sizing) {
    setObjectName(objectName);
    setWindowTitle(title);
    setModal(true);
    // CustomizeWindowHint drops the default window decorations, so only those listed here are
    // asked for: a title and a close button, without minimize or maximize.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    outer_ = new QVBoxLayout(this);
    outer_->setContentsMargins(16, 16, 16, 16);
    outer_->setSpacing(12);
    if (sizing_ == Sizing::fixed)
        outer_->setSizeConstraint(QLayout::SetFixedSize);
    else
        setSizeGripEnabled(true);
}

QHBoxLayout* ReviewAlertDialog::addAlertRow() {
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    QLabel* icon = PromptWidgets::label(this);
    const QIcon appIcon = QApplication::windowIcon();
    // An application without an icon falls back to the style's information icon.
    icon->setPixmap((appIcon.isNull() ? style()->standardIcon(QStyle::SP_MessageBoxInformation) : appIcon).pixmap(32, 32));
    top->addWidget(icon, 0, Qt::AlignTop);
    outer_->addLayout(top);
    return top;
}

// Only creates the label; the caller must place it, normally in the row from addAlertRow().
QLabel* ReviewAlertDialog::headline(const QString& text, const QString& objectName) {
    QLabel* message = PromptWidgets::label(this, objectName, text);
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    message->setFont(bold);
    message->setWordWrap(true);
    return message;
}

void ReviewAlertDialog::addButtons(const QString& cancelTitle, const QString& continueTitle, const QString& cancelName,
                                   const QString& continueName) {
    const PromptWidgets::ButtonRow buttons = PromptWidgets::buttonRow(this, cancelTitle, continueTitle, cancelName, continueName);
    // An auto-default button becomes the dialog's default while it has focus, which lets Return on
    // Cancel cancel.
    buttons.cancel->setAutoDefault(true);
    // Acceptance waits for chosen, not clicked; cancelling takes any click.
    connect(buttons.primary, &PersonalPushButton::chosen, this, &QDialog::accept);
    connect(buttons.cancel, &QPushButton::clicked, this, &QDialog::reject);
    outer_->addLayout(buttons.row);
    continue_ = buttons.primary;
}

void ReviewAlertDialog::showEvent(QShowEvent* event) {
    if (const QScreen* screen = this->screen(); screen != nullptr && sizing_ == Sizing::fitsTheScreen) {
        const QRect available = screen->availableGeometry();
        const QSize margin = frameGeometry().size() - size();
        // At least 1 in each direction, so a frame larger than the free area can't produce an
        // empty or negative size.
        const QSize room(std::max(available.width() - margin.width(), 1), std::max(available.height() - margin.height(), 1));
        // With room for 1278x690, a hint of 600x900 becomes 600x690. The minimum is bounded too,
        // so it can't push the size past the room.
        resize(sizeHint().boundedTo(room).expandedTo(minimumSizeHint().boundedTo(room)));
    }
    QDialog::showEvent(event);
    // Placed after the resize and QDialog's own handler, which may position the dialog itself.
    ActionPromptPlacement::positionTopRight(*this);
    if (continue_ != nullptr) continue_->setFocus();
    raise();
    activateWindow();
}

void ReviewAlertDialog::keyPressEvent(QKeyEvent* event) {
    if (PersonalPushButton::pressDefaultFor(*this, *event)) return;
    QDialog::keyPressEvent(event);
}

// Must run before any dialog is constructed, since Qt widgets need an application object.
void ReviewAlertDialog::ensureApplication() { QtStartup::ensureLaneApplication(); }

}  // namespace vantle
