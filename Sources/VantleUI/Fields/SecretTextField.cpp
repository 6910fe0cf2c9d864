#include "VantleUI/Fields/SecretTextField.h"

#include <QEvent>

namespace vantle {

namespace {

void keepInputMethodOff(QLineEdit& field) {
    if (field.testAttribute(Qt::WA_InputMethodEnabled)) field.setAttribute(Qt::WA_InputMethodEnabled, false);
    if (field.inputMethodHints() != SecretTextField::secretHints) field.setInputMethodHints(SecretTextField::secretHints);
}

}  // namespace

SecretTextField::SecretTextField(QWidget* parent) : QLineEdit(parent) {
    setEchoMode(QLineEdit::Password);
    keepInputMethodOff(*this);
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
