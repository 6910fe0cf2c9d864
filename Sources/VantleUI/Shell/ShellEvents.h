#pragma once

// The shell's change notices as Qt signals. Each model has one observer slot; the app fills it
// with a signal here, so any number of windows can follow a model and stop following it when
// they are destroyed.

#include <QObject>
#include <QString>

namespace vantle {

class ShellEvents final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // The vault model published the named property.
    void vaultChanged(const QString& property);
    // The human-access session published the named property.
    void sessionChanged(const QString& property);
    void updateChanged();
    // The role or the connection state changed.
    void presenceChanged();
    void profileChanged();
};

}  // namespace vantle
