#pragma once

// The tray icon's drop-down menu. Its lines are computed from the shared models each time the
// menu is about to show: `items` gives the lines for a state, `populate` turns them into menu
// entries whose object names are the lines' names, so tests and screen readers find the same
// entries.

#include "Vantle/VaultModel/Lang.h"
#include "Vantle/VaultModel/NavigationWindow.h"
#include "VantleAgentProtocol/ActionItem.h"
#include "VantleAgentProtocol/AppRole.h"
#include "VantleDocuments/UseProfile.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMenu;

namespace vantle {

struct MenuState {
    std::string currentVersion;
    // The newest verified release's version when it is newer than the running one.
    std::optional<std::string> upgradeVersion;
    // Asked only when an upgrade is available: an operator build updates with its own build.
    std::function<bool()> isOperatorBuild;
    bool isInstalling = false;
    std::optional<std::string> statusMessage;
    std::vector<ActionItem> actionItems;
    UseProfile profile = UseProfile::assistOnly();
    AppRole role = AppRole::member;
    bool isConnected = false;
    Lang lang = Lang::en;
};

struct MenuItem {
    enum class Kind { text, button, separator };
    enum class Action { none, installUpdate, showAgentPrompt, secrets, openWindow, settings, quit };

    Kind kind = Kind::text;
    std::string name;  // the entry's object name; empty for separators
    std::string text;
    std::string tooltip;
    bool enabled = true;
    Action action = Action::none;
    std::optional<NavigationWindow> window;  // for openWindow

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

namespace VantleMenu {

// The menu's lines, top to bottom, for the state.
std::vector<MenuItem> items(const MenuState& state);

// Replaces the menu's entries with the lines; choosing an entry calls `chosen` with its line.
void populate(QMenu& menu, const std::vector<MenuItem>& lines, const std::function<void(const MenuItem&)>& chosen);

}  // namespace VantleMenu

}  // namespace vantle
