#include "VantleUI/RecoveryHelper/PersonalChoiceBox.h"

#include "VantleUI/Fields/ActionlessAccessible.h"
#include "VantleUI/Fields/SecretTextField.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>

namespace vantle {

namespace {

// The box as accessibility clients see it: name, role and state, and no action (Qt's button
// interface offers Press and Toggle to any client of the bus).
class PersonalChoiceAccessible : public ActionlessAccessible {
public:
    explicit PersonalChoiceAccessible(PersonalChoiceBox* box) : ActionlessAccessible(box, QAccessible::CheckBox) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && box()->accessibleName().isEmpty()) return box()->text();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = box()->isChecked();
        return state;
    }

private:
    PersonalChoiceBox* box() const { return static_cast<PersonalChoiceBox*>(widget()); }
};

QAccessibleInterface* personalChoiceAccessibleFactory(const QString&, QObject* object) {
    if (auto* box = qobject_cast<PersonalChoiceBox*>(object)) return new PersonalChoiceAccessible(box);
    return nullptr;
}

}  // namespace

PersonalChoiceBox::PersonalChoiceBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    static const bool installed = [] {
        QAccessible::installFactory(&personalChoiceAccessibleFactory);
        return true;
    }();
    (void)installed;
    // Its keys reach it past the bridge's key listeners, as they came: the bridge would hand
    // them on as keys sent inside the process.
    SecretTextField::deliverKeysPrivately(*this);
    // A change that is not the person's own is undone before anything reads it; only the
    // person's changes, and withdraw(), are reported.
    connect(this, &QCheckBox::toggled, this, [this](bool on) {
        if (on && !byPersonsHand_) {
            const QSignalBlocker quiet(this);
            setChecked(false);
            return;
        }
        emit chosen(on);
    });
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(this); made && !dynamic_cast<PersonalChoiceAccessible*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void PersonalChoiceBox::withdraw() { setChecked(false); }

template <class Event, class Handle>
void PersonalChoiceBox::byHand(Event* event, Handle&& handle) {
    // Only an event from the window system is the person's; one sent inside a program is not.
    const bool kept = byPersonsHand_;
    byPersonsHand_ = SecretTextField::isFromWindowSystem(*event);
    handle(event);
    byPersonsHand_ = kept;
}

void PersonalChoiceBox::mousePressEvent(QMouseEvent* event) {
    byHand(event, [this](QMouseEvent* e) { QCheckBox::mousePressEvent(e); });
}
void PersonalChoiceBox::mouseReleaseEvent(QMouseEvent* event) {
    byHand(event, [this](QMouseEvent* e) { QCheckBox::mouseReleaseEvent(e); });
}
void PersonalChoiceBox::keyPressEvent(QKeyEvent* event) {
    byHand(event, [this](QKeyEvent* e) { QCheckBox::keyPressEvent(e); });
}
void PersonalChoiceBox::keyReleaseEvent(QKeyEvent* event) {
    byHand(event, [this](QKeyEvent* e) { QCheckBox::keyReleaseEvent(e); });
}

// A click that is not the person's (click(), animateClick(), an accessibility action) changes
// nothing.
void PersonalChoiceBox::nextCheckState() {
    if (byPersonsHand_) QCheckBox::nextCheckState();
}

}  // namespace vantle
