#include "VantleUI/Fields/SecretTextField.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QTextBoundaryFinder>
#include <QThread>
#include <QWindow>

#include <algorithm>

namespace vantle {

namespace {

constexpr QChar maskBullet(0x2022);

void keepInputMethodOff(QLineEdit& field) {
    if (field.testAttribute(Qt::WA_InputMethodEnabled)) field.setAttribute(Qt::WA_InputMethodEnabled, false);
    if (field.inputMethodHints() != SecretTextField::secretHints) field.setInputMethodHints(SecretTextField::secretHints);
}

qsizetype perceivedLength(const QString& text) {
    qsizetype count = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

// A position in the field's text (code units) as a position in its bullets.
int bulletPosition(const SecretTextField& field, int position) {
    const QString text = field.text();
    return static_cast<int>(perceivedLength(text.left(std::clamp<qsizetype>(position, 0, text.size()))));
}

// What accessibility clients read of a secret field, whatever it shows on screen: a password
// field with its name and one bullet per character, no selection, and no way to change its text
// (the line edit's own interface lets a client insert or replace text). A word of the Recovery
// Phrase grid that is shown while it is typed reads as bullets too.
class SecretFieldAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit SecretFieldAccessible(SecretTextField* field) : QAccessibleWidget(field, QAccessible::EditableText) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return shown();
        // Its own name, else its label's (a buddy), else its placeholder.
        const QString text = QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && text.isEmpty()) return field()->placeholderText();
        return text;
    }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = !field()->isReadOnly();
        state.readOnly = field()->isReadOnly();
        state.passwordEdit = true;
        state.selectableText = false;
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The text interface, over the bullets.
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override {
        return field()->hidesLengthOverAccessibility() ? 0 : bulletPosition(*field(), field()->cursorPosition());
    }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override {
        const QString all = shown();
        const qsizetype start = std::clamp<qsizetype>(startOffset, 0, all.size());
        const qsizetype end = endOffset < 0 ? all.size() : std::clamp<qsizetype>(endOffset, start, all.size());
        return all.mid(start, end - start);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType, int* startOffset, int* endOffset) const override {
        return around(offset - 1, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType, int* startOffset, int* endOffset) const override {
        return around(offset + 1, startOffset, endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType, int* startOffset, int* endOffset) const override {
        return around(offset, startOffset, endOffset);
    }
    int characterCount() const override { return static_cast<int>(shown().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    SecretTextField* field() const { return static_cast<SecretTextField*>(widget()); }
    // The bullets of its text, or the fixed text of a field whose length is hidden.
    QString shown() const {
        if (field()->hidesLengthOverAccessibility()) return QString::fromLatin1(SecretTextField::hiddenLengthText);
        return secretMaskBullets(field()->text());
    }
    // One character, whatever the boundary asked: words and lines of bullets would tell nothing more.
    QString around(int offset, int* startOffset, int* endOffset) const {
        const int count = characterCount();
        if (offset < 0 || offset >= count) {
            *startOffset = *endOffset = -1;
            return {};
        }
        *startOffset = offset;
        *endOffset = offset + 1;
        return shown().mid(offset, 1);
    }
};

QAccessibleInterface* secretFieldAccessibleFactory(const QString&, QObject* object) {
    if (auto* field = qobject_cast<SecretTextField*>(object)) return new SecretFieldAccessible(field);
    return nullptr;
}

QAccessible::UpdateHandler earlierUpdateHandler = nullptr;
void maskSecretFieldEvents(QAccessibleEvent* event);

// Hands an event on as it would have gone without this filter: to the handler installed before
// it, or to the platform's bridge, which Qt calls when no handler is installed.
void passOn(QAccessibleEvent* event) {
    if (earlierUpdateHandler != nullptr) {
        earlierUpdateHandler(event);
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&maskSecretFieldEvents);
}

// Every accessibility event of a secret field that carries its text (the line edit sends each
// typed character, removed text, a replaced text and its value, in any echo mode) goes out with
// bullets in the text's place; a selection, which the field does not report, does not go out.
// Other events pass unchanged.
void maskSecretFieldEvents(QAccessibleEvent* event) {
    QObject* object = event->object();
    auto* field = qobject_cast<SecretTextField*>(object);
    if (field == nullptr) {
        passOn(event);
        return;
    }
    if (field->hidesLengthOverAccessibility()) {
        // Each typed character would be one event, however masked: none goes out.
        switch (event->type()) {
        case QAccessible::TextInserted:
        case QAccessible::TextRemoved:
        case QAccessible::TextUpdated:
        case QAccessible::ValueChanged:
        case QAccessible::TextCaretMoved:
        case QAccessible::TextSelectionChanged:
        case QAccessible::TextAttributeChanged:
        case QAccessible::TextColumnChanged: return;
        default: passOn(event); return;
        }
    }
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto* inserted = static_cast<QAccessibleTextInsertEvent*>(event);
        QAccessibleTextInsertEvent masked(object, bulletPosition(*field, inserted->changePosition()),
                                          secretMaskBullets(inserted->textInserted()));
        passOn(&masked);
        return;
    }
    case QAccessible::TextRemoved: {
        const auto* removed = static_cast<QAccessibleTextRemoveEvent*>(event);
        QAccessibleTextRemoveEvent masked(object, bulletPosition(*field, removed->changePosition()),
                                          secretMaskBullets(removed->textRemoved()));
        passOn(&masked);
        return;
    }
    case QAccessible::TextUpdated: {
        const auto* updated = static_cast<QAccessibleTextUpdateEvent*>(event);
        QAccessibleTextUpdateEvent masked(object, bulletPosition(*field, updated->changePosition()),
                                          secretMaskBullets(updated->textRemoved()), secretMaskBullets(updated->textInserted()));
        passOn(&masked);
        return;
    }
    case QAccessible::ValueChanged: {
        QAccessibleValueChangeEvent masked(object, secretMaskBullets(field->text()));
        passOn(&masked);
        return;
    }
    case QAccessible::TextCaretMoved: {
        QAccessibleTextCursorEvent masked(object, bulletPosition(*field, field->cursorPosition()));
        passOn(&masked);
        return;
    }
    case QAccessible::TextSelectionChanged:
    case QAccessible::TextAttributeChanged:
    case QAccessible::TextColumnChanged: return;
    default: passOn(event); return;
    }
}

// Qt's accessibility bridge watches the application's events and hands every key press and
// release that came from the window system to the bus's key listeners (when any is registered,
// whether or not accessibility is active); it lets pass a key that was sent from inside the
// process. It holds each key it forwards until the bus answers and only then delivers it, so the
// focus at a key's arrival says nothing: a Tab into a secret field may still be held while the
// next keys arrive. So the window decides. Qt calls this hook for each event before any event
// filter: a key from the window system to a window that holds a secret field (or a widget whose
// keys must be the person's own) is sent again, as the same event, from inside the process (the
// send marks it so), and that delivery is its only one. Only a bare Control, Alt or Super, which
// carries no text and moves nothing (a screen reader's "stop speaking"), still goes the bridge's
// way there. Keys of every other window, and keys of other threads, go their usual way.
constexpr const char* privateKeysProperty = "vantlePrivateKeys";
const QEvent* handedOnKey = nullptr;

bool takesPrivateKeys(const QWidget& widget) {
    return qobject_cast<const SecretTextField*>(&widget) != nullptr || widget.property(privateKeysProperty).toBool();
}

// The top-level widget a key is delivered to: the widget's window, or the widget of a window.
QWidget* windowOf(QObject* receiver) {
    if (auto* widget = qobject_cast<QWidget*>(receiver)) return widget->window();
    if (auto* window = qobject_cast<QWindow*>(receiver)) {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget* candidate : windows)
            if (candidate->windowHandle() == window) return candidate;
    }
    return nullptr;
}

bool holdsPrivateKeys(const QWidget& window) {
    if (takesPrivateKeys(window)) return true;
    const QList<QWidget*> widgets = window.findChildren<QWidget*>();
    return std::any_of(widgets.begin(), widgets.end(), [](const QWidget* widget) { return takesPrivateKeys(*widget); });
}

bool isBareScreenReaderModifier(const QEvent& event) {
    switch (static_cast<const QKeyEvent&>(event).key()) {
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R: return true;
    default: return false;
    }
}

bool deliverSecretFieldKeysPrivately(void** data) {
    auto* event = static_cast<QEvent*>(data[1]);
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    if (!event->spontaneous()) return false;
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() != application->thread()) return false;
    auto* receiver = static_cast<QObject*>(data[0]);
    QWidget* window = windowOf(receiver);
    const QWidget* focus = QApplication::focusWidget();
    const bool secret = (window != nullptr && holdsPrivateKeys(*window)) || (focus != nullptr && takesPrivateKeys(*focus));
    if (!secret || isBareScreenReaderModifier(*event)) return false;
    const QEvent* outer = handedOnKey;
    handedOnKey = event;
    *static_cast<bool*>(data[2]) = QCoreApplication::sendEvent(receiver, event);
    handedOnKey = outer;
    return true;
}

}  // namespace

QString secretMaskBullets(const QString& text) { return QString(perceivedLength(text), maskBullet); }

void SecretTextField::guardAccessibility() {
    static const bool guarded = [] {
        QAccessible::installFactory(&secretFieldAccessibleFactory);
        earlierUpdateHandler = QAccessible::installUpdateHandler(&maskSecretFieldEvents);
        QInternal::registerCallback(QInternal::EventNotifyCallback, &deliverSecretFieldKeysPrivately);
        return true;
    }();
    (void)guarded;
}

void SecretTextField::deliverKeysPrivately(QWidget& widget) {
    guardAccessibility();
    widget.setProperty(privateKeysProperty, true);
}

bool SecretTextField::isFromWindowSystem(const QEvent& event) { return event.spontaneous() || &event == handedOnKey; }

SecretTextField::SecretTextField(QWidget* parent) : QLineEdit(parent) {
    guardAccessibility();
    setEchoMode(QLineEdit::Password);
    keepInputMethodOff(*this);
    // Qt makes and keeps an object's interface the first time anything asks for one, which the
    // line edit's own construction may have done before this class was the object's: such an
    // interface is dropped, and the next to ask gets the secret field's.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(this); made && !dynamic_cast<SecretFieldAccessible*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

QVariant SecretTextField::inputMethodQuery(Qt::InputMethodQuery query) const { return inputMethodQuery(query, QVariant()); }

QVariant SecretTextField::inputMethodQuery(Qt::InputMethodQuery query, QVariant argument) const {
    (void)argument;
    switch (query) {
    case Qt::ImEnabled: return false;
    case Qt::ImHints: return static_cast<int>(secretHints);
    default:
        // No text, cursor, anchor or selection: nothing of the field goes to an input method,
        // even one that asks without being enabled.
        return {};
    }
}

bool SecretTextField::event(QEvent* event) {
    // The line edit turns input methods back on when its echo mode or read-only state changes
    // (both end in these events); the attribute is put back before the next focus change asks.
    const bool handled = QLineEdit::event(event);
    switch (event->type()) {
    case QEvent::ReadOnlyChange:
    case QEvent::FocusIn:
    case QEvent::Show:
    case QEvent::Polish: keepInputMethodOff(*this); break;
    default: break;
    }
    return handled;
}

}  // namespace vantle
