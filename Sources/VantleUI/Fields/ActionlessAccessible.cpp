/*
 * Leaves the writing and acting methods inherited from QAccessibleWidget empty, while role, state
 * and description still come from that base.
 */
#include "VantleUI/Fields/ActionlessAccessible.h"

namespace vantle {

ActionlessAccessible::ActionlessAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

void ActionlessAccessible::setText(QAccessible::Text, const QString&) {}

QStringList ActionlessAccessible::actionNames() const { return {}; }

void ActionlessAccessible::doAction(const QString&) {}

QStringList ActionlessAccessible::keyBindingsForAction(const QString&) const { return {}; }

void* ActionlessAccessible::interface_cast(QAccessible::InterfaceType type) {
    // QAccessibleWidget answers ActionInterface with itself, so that type must be stopped before
    // the base call.
    if (type == QAccessible::ActionInterface || type == QAccessible::ValueInterface) return nullptr;
    return QAccessibleWidget::interface_cast(type);
}

}  // namespace vantle
