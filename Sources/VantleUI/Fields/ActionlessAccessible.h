#pragma once

// The accessible interface of a control whose choice is the person's alone (a button that
// approves, the box that lets a screen reader read the words): it names and describes the control
// on the bus but offers nothing to press, set or write there, since any program of the person's
// may call what the bus offers.

#include <QAccessibleWidget>

namespace vantle {

class ActionlessAccessible : public QAccessibleWidget {
public:
    ActionlessAccessible(QWidget* widget, QAccessible::Role role);

    void setText(QAccessible::Text, const QString&) override;
    QStringList actionNames() const override;
    void doAction(const QString&) override;
    QStringList keyBindingsForAction(const QString&) const override;
    // No action and no value interface.
    void* interface_cast(QAccessible::InterfaceType type) override;
};

}  // namespace vantle
