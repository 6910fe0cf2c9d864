#include "VantleUI/RecoveryHelper/NoClipboardFields.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFrame>
#include <QProxyStyle>

#include <algorithm>

namespace vantle {

namespace {

constexpr QChar maskBullet(0x2022);

// The bullet the line edit draws in password mode, whatever the desktop's style says.
class BulletStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* returned) const override {
        if (hint == QStyle::SH_LineEdit_PasswordCharacter) return maskBullet.unicode();
        if (hint == QStyle::SH_LineEdit_PasswordMaskDelay) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

BulletStyle* bulletStyle() {
    static BulletStyle* style = [] {
        auto* made = new BulletStyle;
        made->setParent(qApp);
        return made;
    }();
    return style;
}

}  // namespace

QString recoveryMaskBullets(const QString& text) { return secretMaskBullets(text); }

ClipboardDeniedTextField::ClipboardDeniedTextField(QWidget* parent) : SecretTextField(parent) {
    setDragEnabled(false);
    setAcceptDrops(false);
    setStyle(bulletStyle());
    applyMask();
    // Every field of the helper takes Recovery Phrase words, whose lengths narrow the word list.
    hideLengthOverAccessibility();
}

void ClipboardDeniedTextField::setMasksValue(bool masks) {
    if (masks == masksValue_) return;
    masksValue_ = masks;
    applyMask();
    update();
}

// Masked text is held in password mode: the line edit then never copies it (to the clipboard
// or the X selection). Accessibility clients read one fixed text in either mode (SecretTextField).
void ClipboardDeniedTextField::applyMask() {
    const int cursor = cursorPosition();
    setEchoMode(masksValue_ ? QLineEdit::Password : QLineEdit::Normal);
    setCursorPosition(cursor);
}

bool ClipboardDeniedTextField::isClipboardKey(const QKeyEvent& event) {
    if (event.matches(QKeySequence::Copy) || event.matches(QKeySequence::Cut) || event.matches(QKeySequence::Paste)) return true;
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    const int key = event.key();
    // Ctrl with any other modifier: Ctrl+Shift+V pastes in many programs.
    if ((modifiers & Qt::ControlModifier) != 0 && (key == Qt::Key_C || key == Qt::Key_X || key == Qt::Key_V || key == Qt::Key_Insert))
        return true;
    if ((modifiers & Qt::ShiftModifier) != 0 && (key == Qt::Key_Insert || key == Qt::Key_Delete)) return true;
    return key == Qt::Key_Copy || key == Qt::Key_Cut || key == Qt::Key_Paste;
}

bool ClipboardDeniedTextField::event(QEvent* event) {
    // A shortcut override that the line edit would take for copy or paste is taken here, so the
    // key reaches keyPressEvent and is refused rather than served by a window's shortcut.
    if (event->type() == QEvent::ShortcutOverride && isClipboardKey(*static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return SecretTextField::event(event);
}

void ClipboardDeniedTextField::keyPressEvent(QKeyEvent* event) {
    if (isClipboardKey(*event)) {
        QApplication::beep();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// A menu of its own rather than the line edit's: copy, cut and paste are listed but disabled.
void ClipboardDeniedTextField::contextMenuEvent(QContextMenuEvent* event) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* undoAction = menu->addAction(tr("Undo"), this, &QLineEdit::undo);
    undoAction->setObjectName(QStringLiteral("edit-undo"));
    undoAction->setEnabled(!isReadOnly() && isUndoAvailable());
    QAction* redoAction = menu->addAction(tr("Redo"), this, &QLineEdit::redo);
    redoAction->setObjectName(QStringLiteral("edit-redo"));
    redoAction->setEnabled(!isReadOnly() && isRedoAvailable());
    menu->addSeparator();
    for (const auto& [label, name] :
         {std::pair{tr("Cut"), "edit-cut"}, std::pair{tr("Copy"), "edit-copy"}, std::pair{tr("Paste"), "edit-paste"}}) {
        QAction* refused = menu->addAction(label);
        refused->setObjectName(QLatin1String(name));
        refused->setEnabled(false);
    }
    QAction* deleteAction = menu->addAction(tr("Delete"), this, [this] { del(); });
    deleteAction->setObjectName(QStringLiteral("edit-delete"));
    deleteAction->setEnabled(!isReadOnly() && hasSelectedText());
    menu->addSeparator();
    QAction* selectAllAction = menu->addAction(tr("Select All"), this, &QLineEdit::selectAll);
    selectAllAction->setObjectName(QStringLiteral("select-all"));
    selectAllAction->setEnabled(!text().isEmpty());
    menu->popup(event->globalPos());
    event->accept();
}

// The middle button pastes the X selection; it is taken here and does nothing.
void ClipboardDeniedTextField::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    QLineEdit::mousePressEvent(event);
}

void ClipboardDeniedTextField::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

// Masked, the line edit draws its text invisibly (its own mask is one character per code unit)
// and the bullets, one per perceived character, are drawn over it.
void ClipboardDeniedTextField::paintEvent(QPaintEvent* event) {
    if (!masksValue_ || text().isEmpty()) {
        QLineEdit::paintEvent(event);
        return;
    }
    const QPalette kept = palette();
    QPalette hidden = kept;
    hidden.setColor(QPalette::Text, Qt::transparent);
    hidden.setColor(QPalette::HighlightedText, Qt::transparent);
    setPalette(hidden);
    QLineEdit::paintEvent(event);
    setPalette(kept);
    QPainter painter(this);
    painter.setPen(kept.color(QPalette::Text));
    painter.setFont(font());
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &option, this).adjusted(2, 0, -2, 0);
    painter.drawText(area, Qt::AlignVCenter | static_cast<Qt::Alignment>(alignment() & Qt::AlignHorizontal_Mask),
                     recoveryMaskBullets(text()));
}

void ClipboardDeniedTextField::focusInEvent(QFocusEvent* event) {
    // Editing begins: the word at a grid position is shown while it is typed; any other field
    // stays masked.
    setMasksValue(!(wordIndex_ >= 0 && wordIndex_ <= 23));
    QLineEdit::focusInEvent(event);
}

void ClipboardDeniedTextField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    setMasksValue(true);
}

ClipboardDeniedSecureTextField::ClipboardDeniedSecureTextField(QWidget* parent) : ClipboardDeniedTextField(parent) {}

void denyClipboardOwnership() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    QObject::connect(clipboard, &QClipboard::changed, clipboard, [clipboard](QClipboard::Mode mode) {
        const bool owned = (mode == QClipboard::Clipboard && clipboard->ownsClipboard()) ||
                           (mode == QClipboard::Selection && clipboard->ownsSelection()) ||
                           (mode == QClipboard::FindBuffer && clipboard->ownsFindBuffer());
        if (owned) clipboard->clear(mode);
    });
}

}  // namespace vantle
