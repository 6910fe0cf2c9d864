/*
 * Builds the settings window as a scrolling column of titled sections and rebuilds the whole
 * column when the role, the connections or the use profile change. Two sections are common to both
 * roles; the rest come from addTenantSettings for a member and addOperatorSettings otherwise.
 * Controls write to the model or the profile, or call a callback in actions_, and several read the
 * result back instead of trusting the click. Notices from events_ lead to rebuild one event-loop
 * turn later, so a control's handler can finish before the control is replaced.
 */
#include "VantleUI/Settings/VantleSettingsView.h"

#include "VantleUI/Shell/QtText.h"

#include "VantlePlatform/Text/PlatformWords.h"

#include "VantleUI/Shell/ScreenFit.h"

#include "Vantle/VaultModel/VaultModel.h"
#include "VantleUI/Shell/KeyboardAccess.h"
#include "VantleUI/Shell/ShellEvents.h"
#include "VantleUI/Shell/ShellPresence.h"
#include "VantleUI/Shell/UseProfileModel.h"
#include "VantleUI/Settings/SettingsCaption.h"
#include "VantleUI/Shell/WindowParts.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace vantle {

namespace {

QLabel* caption(std::string_view value, QWidget* parent) { return settingsCaption(qtText(value), parent); }

// Gives the box its vertical layout at once, because rows depends on it. The object name is also
// what sectionNames reports.
QGroupBox* section(const char* name, std::string_view header, QWidget* parent) {
    auto* box = new QGroupBox(qtText(header), parent);
    box->setObjectName(name);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(8);
    return box;
}

// The cast is unchecked and holds for boxes made by section, which installs a QVBoxLayout; a box
// with another layout must not be passed.
QVBoxLayout* rows(QGroupBox* box) { return static_cast<QVBoxLayout*>(box->layout()); }

QPushButton* button(const char* name, std::string_view title, QWidget* parent) {
    auto* pushButton = new QPushButton(qtText(title), parent);
    pushButton->setObjectName(name);
    return pushButton;
}

}  // namespace

VantleSettingsView::VantleSettingsView(std::shared_ptr<VaultModel> model, ShellPresence& presence, UseProfileModel& useProfile,
                                       ShellEvents& events, SettingsActions actions, Lang lang, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), presence_(presence), useProfile_(useProfile), events_(events),
      actions_(std::move(actions)), lang_(lang) {
    setObjectName("settings-window");
    setWindowTitle(title);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The window keeps its fixed size; a larger system font scrolls instead of clipping.
    QScrollArea* scroll = WindowParts::downwardScroll(this, QString());
    outer->addWidget(scroll);
    content_ = new QWidget(scroll);
    sections_ = new QVBoxLayout(content_);
    sections_->setContentsMargins(20, 16, 20, 16);
    sections_->setSpacing(10);
    // The content already has its layout when the scroll area takes it; a layout installed later
    // could leave the content unseen.
    scroll->setWidget(content_);

    KeyboardAccess::installWindowRoles();
    KeyboardAccess::closeWithKeys(*this);
    connect(&events_, &ShellEvents::presenceChanged, this, [this] {
        // Rebuilding destroys the control that may be sending this notice: it waits a turn.
        QTimer::singleShot(0, this, [this] { rebuild(); });
    });
    // A switch in the profile section can cause this notice from inside its own handler, hence the
    // same delay. With the view as the timer's context, a pending rebuild is dropped if the window
    // is destroyed first.
    connect(&events_, &ShellEvents::profileChanged, this, [this] { QTimer::singleShot(0, this, [this] { rebuild(); }); });
    rebuild();
}

// Lists the sections from top to bottom. The closing stretch has no widget and is skipped, so an
// operator's list starts with settings-profile and ends with settings-draft-security, while a
// member's ends with settings-application.
std::vector<std::string> VantleSettingsView::sectionNames() const {
    std::vector<std::string> names;
    for (int index = 0; index < sections_->count(); ++index)
        if (QWidget* widget = sections_->itemAt(index)->widget()) names.push_back(widget->objectName().toStdString());
    return names;
}

// Replaces all sections from the current presence, profile and model, then sizes the window to
// them. It keeps nothing of the old controls, so whatever they edit must already be stored
// elsewhere. Running it twice in a row gives the same window.
void VantleSettingsView::rebuild() {
    // The old sections leave the window at once: the letters they hold go to the new ones.
    while (QLayoutItem* item = sections_->takeAt(0)) {
        // Deleting a layout item does not delete the widget it holds, so the widget is discarded
        // separately and first, while the item still leads to it.
        if (QWidget* widget = item->widget()) KeyboardAccess::discard(*widget);
        delete item;
    }
    // Read once, so the choice of sections and the minimum height below follow the same role.
    shownRole_ = presence_.appRole;
    sections_->addWidget(profileSection());
    sections_->addWidget(thisMachineSection());
    if (shownRole_ == AppRole::member) {
        addTenantSettings();
    } else {
        addOperatorSettings();
    }
    sections_->addStretch(1);
    // Runs after the last section is added, so that letters are shared out over the complete
    // window.
    KeyboardAccess::assignMnemonics(*this);
    // The role's height, or more where the desktop's fonts need it, so nothing is cut off; on a
    // screen too small for that, the sections scroll.
    // Sections added to a window on screen stay hidden until the next turn, and hidden ones do
    // not count: they are shown before the window is measured.
    for (int index = 0; index < sections_->count(); ++index)
        if (QWidget* widget = sections_->itemAt(index)->widget()) widget->show();
    // Wrapped captions are measured at the window's own width, not at their narrower default.
    sections_->activate();
    // Wrapped text grows taller as it gets narrower, so the height is asked for at fixedWidth
    // where the layout supports that. The role's height is a floor: if it were 600, contents
    // needing 680 would give 680, and contents needing 420 would still give 600.
    const int needed = sections_->hasHeightForWidth() ? sections_->totalHeightForWidth(fixedWidth) : content_->sizeHint().height();
    int height = std::max(shownRole_ == AppRole::member ? memberHeight : adminHeight, needed);
    // On a screen too small for that, the window keeps to its available area and the sections scroll.
    const QSize fitted = ScreenFit::fittedSize(QSize(fixedWidth, height), ScreenFit::availableFor(*this), ScreenFit::assumedFrame());
    ScreenFit::fixSize(*this, fitted);
    // The first rebuild runs in the constructor, before the window is shown, when there is no
    // position on screen to correct.
    if (isVisible()) ScreenFit::keepInside(*this);
}

// Builds one checkbox with an explanation for each capability in the table. The checkbox does not
// own the state: it is set from the profile, and a click is a request that setCapability may turn
// down.
QWidget* VantleSettingsView::profileSection() {
    QGroupBox* box = section("settings-profile", lang_.text("What you use this computer for", "Para qué usas esta máquina"), content_);
    struct Row {
        UseCapability capability;
        const char* name;
        std::string_view title;
        std::string_view detail;
    };
    const Row table[] = {
        {UseCapability::grantAccess, "settings-grant-access", lang_.text("Grant access to this computer", "Conceder acceso a esta máquina"),
         lang_.text("Someone you trust can work on it, for a period you approve.",
                    "Alguien en quien confías puede trabajar en ella, durante el plazo que tú apruebes.")},
        {UseCapability::credentials, "settings-credentials", lang_.text("Credential management", "Gestión de credenciales"),
         lang_.text("Hold project secrets here, encrypted, with a Recovery Phrase.",
                    "Guarda los secretos de tus proyectos aquí, cifrados, con una Frase de Recuperación.")},
        {UseCapability::fileEncryption, "settings-file-encryption", lang_.text("File encryption", "Cifrado de archivos"),
         lang_.text("Protect folders with a Recovery Phrase.", "Protege carpetas con una Frase de Recuperación.")},
    };
    for (const Row& row : table) {
        auto* item = new QVBoxLayout;
        item->setSpacing(2);
        auto* toggle = new QCheckBox(qtText(row.title), box);
        toggle->setObjectName(row.name);
        if (row.capability == UseCapability::grantAccess) {
            // Granting access cannot be turned off: the box is fixed as checked and has no
            // handler, and setCapability ignores this capability as well.
            toggle->setChecked(true);
            toggle->setEnabled(false);
        } else {
            toggle->setChecked(useProfile_.profile().capabilities.contains(row.capability));
            // Turning a capability off can open a dialog that runs its own event loop. A queued
            // rebuild may run inside it and destroy this checkbox, so the handler checks the guard
            // before touching it again.
            QPointer<QCheckBox> guard(toggle);
            connect(toggle, &QCheckBox::toggled, this, [this, guard, capability = row.capability](bool on) {
                // The switch shows the profile: it stays on while a turn-off is being confirmed,
                // and after one that is not.
                auto showProfile = [this, guard, capability] {
                    if (!guard) return;
                    // toggled also fires for setChecked, so without the blocker putting the box
                    // back would count as a new request with the opposite value.
                    const QSignalBlocker quiet(guard.data());
                    guard->setChecked(useProfile_.profile().capabilities.contains(capability));
                };
                // Take credentials switched off by a click: the box is unchecked, this call checks
                // it again, and setCapability asks. After Turn Off the profile has lost the
                // capability and the last call unchecks the box; after Cancel it stays checked.
                showProfile();
                setCapability(capability, on);
                showProfile();
            });
        }
        item->addWidget(toggle);
        QLabel* detail = caption(row.detail, box);
        detail->setContentsMargins(24, 0, 0, 0);
        item->addWidget(detail);
        rows(box)->addLayout(item);
    }
    return box;
}

// Shows the connected projects, or a line saying there are none, and buttons that all open the
// same join window. Those buttons differ in name and title, not in what they do.
QWidget* VantleSettingsView::thisMachineSection() {
    QGroupBox* box = section("settings-this-machine", lang_.text("This computer", "Esta máquina"), content_);
    // Either sign is enough. With isConnected set and no project names, the buttons for a
    // connected computer appear without a project line above them.
    const bool connected = presence_.isConnected || !presence_.connectedProjectNames.empty();
    const NavigationWindow join = NavigationWindow::joinGroup(lang_);
    auto addJoinButton = [&](const char* name, std::string_view title) {
        QPushButton* joinButton = button(name, title, box);
        // The window description is captured by value, because the click comes after this method
        // has returned.
        connect(joinButton, &QPushButton::clicked, this, [this, join] {
            if (actions_.openWindow) actions_.openWindow(join);
        });
        rows(box)->addWidget(joinButton, 0, Qt::AlignLeft);
    };
    if (connected) {
        const std::string_view connectedTemplate = lang_.text("Connected to {}", "Conectada a {}");
        for (const std::string& project : presence_.connectedProjectNames) {
            std::string line(connectedTemplate);
            // For the project "atlas", {} is found at 13 in "Connected to {}" and replaced, and
            // the search resumes at 13 + 5 = 18, past the name. Searching again from 13 would
            // never end for a project whose own name contains {}.
            for (std::size_t at = line.find("{}"); at != std::string::npos; at = line.find("{}", at + project.size()))
                line.replace(at, 2, project);
            auto* label = new QLabel(QString::fromUtf8("✔ ") + QString::fromStdString(line), box);
            label->setObjectName("settings-connected-project");
            rows(box)->addWidget(label);
        }
        addJoinButton("settings-connect-another", lang_.text("Connect to another project…", "Conectar a otro proyecto…"));
        addJoinButton("settings-reconnect", lang_.text("Reconnect this computer…", "Volver a conectar esta máquina…"));
    } else {
        auto* label = new QLabel(qtText(lang_.text("Not connected to a project", "Sin conexión a ningún proyecto")), box);
        label->setObjectName("settings-not-connected");
        label->setForegroundRole(QPalette::PlaceholderText);
        rows(box)->addWidget(label);
        addJoinButton("settings-connect", join.title);
    }
    rows(box)->addWidget(
        caption(lang_.text("A code from the person who invited you joins a project, or reconnects this computer after it was "
                           "replaced or reinstalled.",
                           "Un código de la persona que te invitó permite unirse a un proyecto, o volver a conectar esta máquina "
                           "después de reemplazarla o reinstalarla."),
                box));
    return box;
}

// Adds the sections shown to any role but member: attribution, application, access and draft
// security. The two text fields are written to the model as they are typed, with no save step.
void VantleSettingsView::addOperatorSettings() {
    QGroupBox* attribution = section("settings-attribution", "Attribution", content_);
    auto* form = new QFormLayout;
    auto* operatorEmail = new QLineEdit(QString::fromStdString(model_->operatorID()), attribution);
    operatorEmail->setObjectName("settings-operator-email");
    auto* reason = new QLineEdit(QString::fromStdString(model_->reason()), attribution);
    reason->setObjectName("settings-change-reason");
    // Each label names its input, for the mnemonic and for a screen reader.
    for (auto [title, input] : {std::pair<const char*, QLineEdit*>{"Operator email", operatorEmail}, {"Default change reason", reason}}) {
        auto* label = new QLabel(title, attribution);
        label->setBuddy(input);
        input->setAccessibleName(title);
        form->addRow(label, input);
    }
    rows(attribution)->addLayout(form);
    rows(attribution)
        ->addWidget(caption("Who " + std::string(PlatformWords::thisComputer) +
                                " answers to, and the name recorded against changes you save. It is "
                                "attribution, not a login, and typing an address here grants nothing.",
                            attribution));
    // textEdited fires for the person's typing and not for text set by code, so filling the field
    // does not count as an edit.
    connect(operatorEmail, &QLineEdit::textEdited, this, [this](const QString& value) {
        const std::string address = value.toStdString();
        // Stored before the role is looked at: a role change rebuilds the window, and the new
        // field is filled from the model.
        model_->setOperatorID(address);
        // Without a resolver the address is still recorded, and the role stays as it is.
        if (!actions_.resolveRole) return;
        const AppRole role = actions_.resolveRole(address);
        // This runs at each keystroke; the comparison keeps the window from being rebuilt unless
        // the address leads to another role.
        if (role == presence_.appRole) return;
        presence_.appRole = role;
        // The new role is already in presence_ when the notice goes out, since listeners such as
        // rebuild read it from there. This view rebuilds a turn later, so the field outlives its
        // own handler.
        emit events_.presenceChanged();
    });
    connect(reason, &QLineEdit::textEdited, this, [this](const QString& value) { model_->setReason(value.toStdString()); });
    sections_->addWidget(attribution);

    QGroupBox* application = section("settings-application", "Application", content_);
    QCheckBox* atLogin = launchAtLoginSwitch(application);
    // The name of the computer is passed with its length, so it need not end in a null character.
    auto* keepCopies =
        new QCheckBox("Keep local copies on " + QString::fromUtf8(PlatformWords::thisComputer.data(), PlatformWords::thisComputer.size()) +
                          " after upload",
                      application);
    keepCopies->setObjectName("settings-retain-local-drafts");
    keepCopies->setChecked(model_->retainLocalDrafts());
    connect(keepCopies, &QCheckBox::toggled, this, [this](bool on) { model_->setRetainLocalDrafts(on); });
    rows(application)->addWidget(atLogin);
    rows(application)->addWidget(keepCopies);
    sections_->addWidget(application);

    QGroupBox* access = section("settings-access", "Access", content_);
    auto* permissions = new QHBoxLayout;
    permissions->addWidget(new QLabel("Permissions", access));
    permissions->addStretch(1);
    QPushButton* setUp = button("settings-set-up-access", "Set Up Access…", access);
    connect(setUp, &QPushButton::clicked, this, [this] {
        // A callback left empty makes the button do nothing; calling an empty function would
        // throw.
        if (actions_.presentAssistSetup) actions_.presentAssistSetup();
    });
    permissions->addWidget(setUp);
    rows(access)->addLayout(permissions);
    rows(access)->addWidget(
        caption("Shows what Vantle's helpers can reach; on Linux nothing has to be granted. Shown automatically the first time "
                "you launch; reopen it here any time.",
                access));
    sections_->addWidget(access);

    QGroupBox* drafts = section("settings-draft-security", "Draft security", content_);
    rows(drafts)->addWidget(caption("Drafts are device-only and do not sync through " + std::string(PlatformWords::cloudStorage) +
                                        ". Reveal and copy require device authentication.",
                                    drafts));
    sections_->addWidget(drafts);
}

// Makes the checkbox used in both the operator's and the member's sections. It follows the model
// in two ways: by reading back after a click, and by listening for changes made elsewhere. The
// listening connection has the checkbox as its context, so it ends with it and rebuilds do not
// pile up old listeners.
QCheckBox* VantleSettingsView::launchAtLoginSwitch(QWidget* parent) {
    auto* atLogin = new QCheckBox("Open Vantle at login", parent);
    atLogin->setObjectName("settings-launch-at-login");
    atLogin->setChecked(model_->launchAtLogin());
    QPointer<QCheckBox> loginGuard(atLogin);
    connect(atLogin, &QCheckBox::toggled, this, [this, loginGuard](bool on) {
        model_->setLaunchAtLogin(on);
        // The switch follows the registration the model reports, which a failure puts back.
        if (loginGuard) {
            // If the person checks the box and the model still reports false, it is unchecked
            // here; the blocker keeps that correction from being sent to the model as a request to
            // turn the registration off.
            const QSignalBlocker quiet(loginGuard.data());
            loginGuard->setChecked(model_->launchAtLogin());
        }
    });
    // The app itself may change the registration while the window is open (a member's computer
    // is registered at each start).
    connect(&events_, &ShellEvents::vaultChanged, atLogin, [this, loginGuard](const QString& property) {
        if (property != "launchAtLogin" || !loginGuard) return;
        // The change came from the model, so showing it must not write it back.
        const QSignalBlocker quiet(loginGuard.data());
        loginGuard->setChecked(model_->launchAtLogin());
    });
    return atLogin;
}

// Adds the member's sections: three with a button and a caption, built from a table, then the
// application section with the login switch.
void VantleSettingsView::addTenantSettings() {
    struct Part {
        const char* name;
        const char* header;
        const char* buttonName;
        const char* buttonTitle;
        // Owns its text, unlike the plain pointers beside it, because one caption is joined at run
        // time and would not outlive its expression as a view.
        std::string caption;
        std::function<void()> action;
    };
    const Part parts[] = {
        {"settings-member-access", "Access", "settings-view-active-access", "View Active Access…",
         "See who currently has access, when it expires, or revoke it.",
         [this] {
             if (actions_.openWindow) actions_.openWindow(NavigationWindow::access());
         }},
        {"settings-permissions", "Permissions", "settings-review-permissions", "Review Permissions…",
         "The permissions that let your helper work on " + std::string(PlatformWords::thisComputer) + ". Review any time.",
         [this] {
             if (actions_.presentAssistSetup) actions_.presentAssistSetup();
         }},
        {"settings-reachability", "Reachability", "settings-stop-being-reachable", "Stop Being Reachable…",
         "Ends every access grant and stops the background helper. Your helper will have to ask again, and you can "
         "always say yes.",
         [this] {
             if (actions_.stopBeingReachable) actions_.stopBeingReachable();
         }},
    };
    for (const Part& part : parts) {
        QGroupBox* box = section(part.name, part.header, content_);
        QPushButton* action = button(part.buttonName, part.buttonTitle, box);
        // connect keeps its own copy of the function, so the button goes on working after the
        // local table is gone.
        connect(action, &QPushButton::clicked, this, part.action);
        rows(box)->addWidget(action, 0, Qt::AlignLeft);
        rows(box)->addWidget(caption(part.caption, box));
        sections_->addWidget(box);
    }
    // A member's computer opens Vantle at login too, and the person can turn that off here, as an
    // operator can (until the app's next start registers it again).
    QGroupBox* application = section("settings-application", "Application", content_);
    rows(application)->addWidget(launchAtLoginSwitch(application));
    sections_->addWidget(application);
}

// Saves the profile with one capability added or removed. Turning on takes effect without a
// question, while turning off needs confirm; a refusal returns before save, so the stored profile
// is untouched.
void VantleSettingsView::setCapability(UseCapability capability, bool on) {
    if (capability == UseCapability::grantAccess) return;
    // Works on a copy of the whole set, so the other capabilities are saved along with the change:
    // removing fileEncryption from a set that also holds credentials keeps credentials.
    std::set<UseCapability> capabilities = useProfile_.profile().capabilities;
    if (on) {
        capabilities.insert(capability);
    } else {
        if (!confirm(capability)) return;
        capabilities.erase(capability);
    }
    useProfile_.save(UseProfile(capabilities));
}

// Returns true when the person agrees to turn the capability off. A confirmTurnOff callback, if
// present, answers in place of the dialog. Otherwise the call blocks until the alert closes, while
// other events, including queued rebuilds, are still handled.
bool VantleSettingsView::confirm(UseCapability capability) {
    if (actions_.confirmTurnOff) return actions_.confirmTurnOff(capability);
    // The question is the alert's own text too: not every desktop shows a dialog's title.
    const QString question = QString::fromStdString(turnOffTitle(capability, lang_));
    QMessageBox alert(QMessageBox::Question, question, question, QMessageBox::NoButton, this);
    alert.setInformativeText(QString::fromStdString(turnOffMessage(capability, lang_)));
    alert.setObjectName("settings-turn-off-alert");
    QPushButton* turnOff = alert.addButton(qtText(lang_.text("Turn Off", "Desactivar")), QMessageBox::AcceptRole);
    alert.addButton(qtText(lang_.text("Cancel", "Cancelar")), QMessageBox::RejectRole);
    alert.setDefaultButton(turnOff);
    // Both buttons have to be in the alert by now to be given letters.
    KeyboardAccess::assignMnemonics(alert);
    KeyboardAccess::closeWithKeys(alert, [&alert] { alert.reject(); });
    alert.exec();
    // Agreement means the Turn Off button itself; Cancel or closing by key gives false.
    return alert.clickedButton() == turnOff;
}

// Gives the question in the language passed in. Granting access has none, because setCapability
// returns before asking about it.
std::string VantleSettingsView::turnOffTitle(UseCapability capability, Lang lang) {
    switch (capability) {
    case UseCapability::credentials:
        return std::string(lang.text("Turn off Credential management?", "¿Desactivar la gestión de credenciales?"));
    case UseCapability::fileEncryption: return std::string(lang.text("Turn off File encryption?", "¿Desactivar el cifrado de archivos?"));
    case UseCapability::grantAccess: return {};
    }
    return {};
}

// The promise that only the menu changes rests on setCapability, which saves a new profile and
// does nothing to the stored data itself; a change there must keep these texts true.
std::string VantleSettingsView::turnOffMessage(UseCapability capability, Lang lang) {
    switch (capability) {
    case UseCapability::credentials:
        return std::string(lang.text("The vault and your Recovery Phrase stay; only the menu changes.",
                                     "La bóveda y tu Frase de Recuperación se conservan; solo cambia el menú."));
    case UseCapability::fileEncryption:
        return std::string(lang.text("Your archives and your Recovery Phrase stay; only the menu changes.",
                                     "Tus archivos y tu Frase de Recuperación se conservan; solo cambia el menú."));
    case UseCapability::grantAccess: return {};
    }
    return {};
}

}  // namespace vantle
