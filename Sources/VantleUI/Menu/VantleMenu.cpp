/*
 * Builds the tray menu in two steps: a pure pass from a MenuState to a list of MenuItem values,
 * then a pass that turns that list into QAction entries. Small helpers fill in the items, so the
 * first pass decides only which lines appear and in what order. A chosen entry hands its whole
 * MenuItem back to the caller's callback, which acts on the item's action, window or name; nothing
 * here carries out an action itself.
 */
#include "VantleUI/Menu/VantleMenu.h"

#include "Vantle/Update/UpdateModel.h"

#include "VantleUI/Shell/KeyboardAccess.h"

#include <QAction>
#include <QMenu>
#include <QString>

namespace vantle::VantleMenu {

namespace {

// An information line: it is disabled and keeps Action::none, so it can be read but not chosen.
MenuItem text(std::string name, std::string line, std::string tooltip = {}) {
    MenuItem item;
    item.kind = MenuItem::Kind::text;
    item.name = std::move(name);
    item.text = std::move(line);
    item.tooltip = std::move(tooltip);
    item.enabled = false;
    return item;
}

MenuItem button(std::string name, std::string line, MenuItem::Action action) {
    MenuItem item;
    item.kind = MenuItem::Kind::button;
    item.name = std::move(name);
    item.text = std::move(line);
    item.action = action;
    return item;
}

MenuItem windowButton(std::string name, std::string line, NavigationWindow window) {
    MenuItem item = button(std::move(name), std::move(line), MenuItem::Action::openWindow);
    item.window = window;
    return item;
}

MenuItem separator() {
    MenuItem item;
    item.kind = MenuItem::Kind::separator;
    item.enabled = false;
    return item;
}

}  // namespace

std::vector<MenuItem> items(const MenuState& state) {
    std::vector<MenuItem> lines;
    lines.push_back(text("menu-version", "Vantle  v" + state.currentVersion));

    if (state.upgradeVersion) {
        // The function is tested before it is called because an empty std::function throws when
        // invoked; a state without one counts as no operator build.
        const bool operatorBuild = state.isOperatorBuild && state.isOperatorBuild();
        if (operatorBuild) {
            lines.push_back(
                text("menu-update-available", "Update available: v" + *state.upgradeVersion, "Operator builds update with make install."));
        } else {
            // The name stays the same while the label changes: with version 1.4.0 the entry reads
            // "Update to v1.4.0", and during installation it reads "Updating…" and is disabled, so
            // a second install can't be started from it.
            MenuItem update = button("menu-update", state.isInstalling ? "Updating…" : "Update to v" + *state.upgradeVersion,
                                     MenuItem::Action::installUpdate);
            update.enabled = !state.isInstalling;
            lines.push_back(std::move(update));
        }
    }

    // The line shows the compact form and keeps the full message as its tooltip; no line is added
    // when there is no compact form.
    if (auto compact = UpdateModel::compactTrayStatus(state.statusMessage))
        lines.push_back(text("menu-update-status", *compact, state.statusMessage.value_or(*compact)));

    // All of these share one action, so the id in the name is what tells them apart: id "a7" gives
    // "menu-action-a7".
    for (const ActionItem& action : state.actionItems)
        lines.push_back(button("menu-action-" + action.id, action.title, MenuItem::Action::showAgentPrompt));

    lines.push_back(separator());
    if (state.profile.showsSecrets()) lines.push_back(button("menu-secrets", "Secrets", MenuItem::Action::secrets));
    if (state.profile.showsRecovery()) lines.push_back(windowButton("menu-recovery", "Recovery", NavigationWindow::recoveryCustody()));
    if (state.profile.showsSecrets()) lines.push_back(windowButton("menu-security", "Security", NavigationWindow::security()));
    if (state.role == AppRole::admin) lines.push_back(windowButton("menu-users", "Users", NavigationWindow::users()));
    if (!state.isConnected) {
        NavigationWindow join = NavigationWindow::joinGroup(state.lang);
        lines.push_back(windowButton("menu-join-group", std::string(join.title), join));
    }
    lines.push_back(windowButton("menu-access", "Access", NavigationWindow::access()));
    lines.push_back(separator());
    lines.push_back(button("menu-settings", "Settings", MenuItem::Action::settings));
    lines.push_back(button("menu-quit", "Quit Vantle", MenuItem::Action::quit));
    return lines;
}

void populate(QMenu& menu, const std::vector<MenuItem>& lines, const std::function<void(const MenuItem&)>& chosen) {
    menu.clear();
    for (const MenuItem& line : lines) {
        if (line.kind == MenuItem::Kind::separator) {
            menu.addSeparator();
            continue;
        }
        // A line's text is shown as it is: an agent's request title never picks a mnemonic.
        QAction* action = menu.addAction(KeyboardAccess::literal(QString::fromStdString(line.text)));
        action->setObjectName(QString::fromStdString(line.name));
        if (line.action == MenuItem::Action::showAgentPrompt) action->setProperty(KeyboardAccess::markLastProperty, true);
        action->setEnabled(line.enabled);
        if (!line.tooltip.empty()) action->setToolTip(QString::fromStdString(line.tooltip));
        // The lambda holds copies of the callback and the line, since it runs long after this
        // call's references may have ended. With the menu as context, the connection ends when the
        // menu is destroyed.
        if (line.kind == MenuItem::Kind::button) QObject::connect(action, &QAction::triggered, &menu, [chosen, line] { chosen(line); });
    }
    KeyboardAccess::assignMnemonics(menu);
    // Tooltips of entries show only when the menu asks for them.
    menu.setToolTipsVisible(true);
}

}  // namespace vantle::VantleMenu
