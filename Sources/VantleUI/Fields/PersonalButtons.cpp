#include "VantleUI/Fields/PersonalButtons.h"

#include "VantleUI/Fields/ActionlessAccessible.h"
#include "VantleUI/Fields/SecretTextField.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QShortcutEvent>

namespace vantle {

namespace {

// A personal button as accessibility clients see it: name, role and state, and no action (Qt's
// button interface offers Press to any client of the bus).
class PersonalButtonAccessible : public ActionlessAccessible {
public:
    explicit PersonalButtonAccessible(QAbstractButton* button) : ActionlessAccessible(button, QAccessible::Button) {}
    QString text(QAccessible::Text kind) const override {
        const QString own = QAccessibleWidget::text(kind);
        if (kind != QAccessible::Name || !own.isEmpty()) return own;
        // Its title without the mnemonic's marker, as Qt's button reads.
        QString title = button()->text();
        for (qsizetype at = title.indexOf(u'&'); at >= 0 && at < title.size(); at = title.indexOf(u'&', at + 1)) title.remove(at, 1);
        return title.isEmpty() ? button()->toolTip() : title;
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* personalButtonAccessibleFactory(const QString&, QObject* object) {
    if (auto* button = qobject_cast<PersonalPushButton*>(object)) return new PersonalButtonAccessible(button);
    if (auto* button = qobject_cast<PersonalToolButton*>(object)) return new PersonalButtonAccessible(button);
    return nullptr;
}

// What every personal button does at its start: the interface without actions (an interface
// made before the button was one is dropped), its window's keys past the bridge, and chosen()
// only for the person's own press.
template <class Button>
void guard(Button& button, const bool& byPersonsHand) {
    static const bool installed = [] {
        QAccessible::installFactory(&personalButtonAccessibleFactory);
        return true;
    }();
    (void)installed;
    SecretTextField::deliverKeysPrivately(button);
    QObject::connect(&button, &QAbstractButton::clicked, &button, [&button, &byPersonsHand] {
        if (byPersonsHand) emit button.chosen();
    });
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(&button); made && !dynamic_cast<PersonalButtonAccessible*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

// A shortcut event that is the button's alone (its mnemonic): Qt's shortcut map sends it only for
// a key press of the window system. The button is pressed at once, as the person's, rather than
// by the base class's animated click, which would come later from a timer.
template <class Button>
bool pressedByShortcut(Button& button, bool& byPersonsHand, QEvent* event) {
    if (event->type() != QEvent::Shortcut || static_cast<QShortcutEvent*>(event)->isAmbiguous()) return false;
    if (!button.isEnabled()) return true;
    const bool kept = byPersonsHand;
    byPersonsHand = true;
    button.click();
    byPersonsHand = kept;
    return true;
}

// Runs the base class's handler with the press counted as the person's only when the event came
// from the window system.
template <class Event, class Handle>
void byHand(bool& byPersonsHand, Event* event, Handle&& handle) {
    const bool kept = byPersonsHand;
    byPersonsHand = SecretTextField::isFromWindowSystem(*event);
    handle(event);
    byPersonsHand = kept;
}

}  // namespace

PersonalPushButton::PersonalPushButton(const QString& text, QWidget* parent) : QPushButton(text, parent) { guard(*this, byPersonsHand_); }

void PersonalPushButton::pressFor(const QEvent& cause) {
    if (!SecretTextField::isFromWindowSystem(cause) || !isEnabled() || !isVisibleTo(window())) return;
    const bool kept = byPersonsHand_;
    byPersonsHand_ = true;
    click();
    byPersonsHand_ = kept;
}

bool PersonalPushButton::pressDefaultFor(QWidget& window, const QKeyEvent& event) {
    const bool isReturn = event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
    if (!isReturn || (event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    const QList<PersonalPushButton*> buttons = window.findChildren<PersonalPushButton*>();
    for (PersonalPushButton* button : buttons) {
        if (!button->isDefault() || !button->isVisibleTo(&window)) continue;
        button->pressFor(event);
        return true;
    }
    return false;
}

bool PersonalPushButton::event(QEvent* event) {
    if (pressedByShortcut(*this, byPersonsHand_, event)) return true;
    return QPushButton::event(event);
}

void PersonalPushButton::mousePressEvent(QMouseEvent* event) {
    byHand(byPersonsHand_, event, [this](QMouseEvent* e) { QPushButton::mousePressEvent(e); });
}
void PersonalPushButton::mouseReleaseEvent(QMouseEvent* event) {
    byHand(byPersonsHand_, event, [this](QMouseEvent* e) { QPushButton::mouseReleaseEvent(e); });
}
void PersonalPushButton::keyPressEvent(QKeyEvent* event) {
    byHand(byPersonsHand_, event, [this](QKeyEvent* e) { QPushButton::keyPressEvent(e); });
}
void PersonalPushButton::keyReleaseEvent(QKeyEvent* event) {
    byHand(byPersonsHand_, event, [this](QKeyEvent* e) { QPushButton::keyReleaseEvent(e); });
}

PersonalToolButton::PersonalToolButton(QWidget* parent) : QToolButton(parent) { guard(*this, byPersonsHand_); }

bool PersonalToolButton::event(QEvent* event) {
    if (pressedByShortcut(*this, byPersonsHand_, event)) return true;
    return QToolButton::event(event);
}

void PersonalToolButton::mousePressEvent(QMouseEvent* event) {
    byHand(byPersonsHand_, event, [this](QMouseEvent* e) { QToolButton::mousePressEvent(e); });
}
void PersonalToolButton::mouseReleaseEvent(QMouseEvent* event) {
    byHand(byPersonsHand_, event, [this](QMouseEvent* e) { QToolButton::mouseReleaseEvent(e); });
}
void PersonalToolButton::keyPressEvent(QKeyEvent* event) {
    byHand(byPersonsHand_, event, [this](QKeyEvent* e) { QToolButton::keyPressEvent(e); });
}
void PersonalToolButton::keyReleaseEvent(QKeyEvent* event) {
    byHand(byPersonsHand_, event, [this](QKeyEvent* e) { QToolButton::keyReleaseEvent(e); });
}

}  // namespace vantle
