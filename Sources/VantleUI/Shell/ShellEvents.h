#pragma once

// The shell's change notices as Qt signals. The app relays the vault model's, its desks' and the
// human-access session's typed changes here by their names, so any number of windows can follow
// them and stop following when they are destroyed.

#include "Vantle/Observation/Observable.h"

#include <QObject>
#include <QString>

#include <vector>

namespace vantle {

class HumanAccessSession;
class VaultModel;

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

// Relays each change of the model and of every desk it holds as vaultChanged with the property's
// name; the relay lasts as long as the returned subscriptions.
std::vector<Subscription> relayVaultChanges(VaultModel& model, ShellEvents& events);
// Relays each change of the session as sessionChanged with the property's name.
Subscription relaySessionChanges(HumanAccessSession& session, ShellEvents& events);

}  // namespace vantle
