#pragma once

// The settings window: what this machine is used for, which projects it is connected to, and,
// by role, the operator's settings or the member's review of the access helpers have. There is
// no apply button: each control writes its setting, or calls its model, the moment it changes.

#include "Vantle/VaultModel/Lang.h"
#include "Vantle/VaultModel/NavigationWindow.h"
#include "VantleAgentProtocol/AppRole.h"
#include "VantleDocuments/UseProfile.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QVBoxLayout;

namespace vantle {

class ShellEvents;
class UseProfileModel;
class VaultModel;
struct ShellPresence;

struct SettingsActions {
    std::function<void(const NavigationWindow&)> openWindow;
    std::function<void()> presentAssistSetup;
    // Ends every access grant and stops the background helper.
    std::function<void()> stopBeingReachable;
    // The role for an operator identity (the build's authority and the stored choice applied).
    std::function<AppRole(const std::string& operatorEmail)> resolveRole;
    // Asks whether to turn the capability off; the settings alert when absent.
    std::function<bool(UseCapability)> confirmTurnOff;
};

class VantleSettingsView final : public QWidget {
public:
    static constexpr const char* title = "Vantle Settings";
    static constexpr int fixedWidth = 520;
    static constexpr int adminHeight = 640;
    static constexpr int memberHeight = 500;

    VantleSettingsView(std::shared_ptr<VaultModel> model, ShellPresence& presence, UseProfileModel& useProfile, ShellEvents& events,
                       SettingsActions actions, Lang lang, QWidget* parent = nullptr);

    // The object names of the sections shown, top to bottom.
    std::vector<std::string> sectionNames() const;

    // The profile switch of a capability as the person flips it: on stores at once; off asks
    // first and stores only when confirmed.
    void setCapability(UseCapability capability, bool on);

    static std::string turnOffTitle(UseCapability capability, Lang lang);
    static std::string turnOffMessage(UseCapability capability, Lang lang);

private:
    void rebuild();
    QWidget* profileSection();
    QWidget* thisMachineSection();
    void addOperatorSettings();
    void addTenantSettings();
    // "Open Vantle at login", in both roles' sections.
    QCheckBox* launchAtLoginSwitch(QWidget* parent);
    bool confirm(UseCapability capability);

    std::shared_ptr<VaultModel> model_;
    ShellPresence& presence_;
    UseProfileModel& useProfile_;
    ShellEvents& events_;
    SettingsActions actions_;
    Lang lang_;
    QWidget* content_ = nullptr;
    QVBoxLayout* sections_ = nullptr;
    AppRole shownRole_ = AppRole::member;
};

}  // namespace vantle
