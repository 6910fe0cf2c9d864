#pragma once

// The menu-bar app: the one object of a GUI run that maps the app graph (Vantle/App/AppGraph.h)
// onto the tray icon (or its fallback window) with its menu, the windows and the command queue
// poller, and runs the launch sequence. The graph's one vault model, update model and human-access
// session serve every window, prompt and menu of the process.

#include "Vantle/Observation/Observable.h"
#include "Vantle/VaultModel/Lang.h"
#include "VantleUI/Shell/ShellPresence.h"
#include "VantleUI/Menu/VantleMenu.h"

#include <QPointer>

#include <memory>
#include <string>
#include <vector>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace vantle {

class AppGraph;
class AssistSetupPresenter;
class FallbackWindow;
class NavigationPresentation;
class OnboardingPresenter;
class RemoteCommandCenter;
class SecretsWindowPresenter;
class ShellEvents;
class UseProfileModel;
class VantleAppDelegate;

class VantleApp {
public:
    // The GUI run: creates the application, builds the app and runs the event loop. `argv` is
    // read for the GUI arguments only; the application object never sees it.
    static int main(int argc, char** argv);

    // Needs a QApplication. `arguments` is the process's complete argument list.
    explicit VantleApp(std::vector<std::string> arguments);
    ~VantleApp();
    VantleApp(const VantleApp&) = delete;
    VantleApp& operator=(const VantleApp&) = delete;

    // The state the menu is computed from, now.
    MenuState menuState() const;

private:
    void buildModels();
    void installTray();
    // Onboarding shows when no use profile is stored, no group holds this machine and no approval
    // prompt waits.
    bool shouldOnboard() const;
    void rebuildMenu();
    void refreshIcon();
    void choose(const MenuItem& item);
    void showSettings();
    void startBackgroundTasks();
    void scheduleUpdateCheck(int delayMilliseconds);
    // Checks once each interval, at most checksLeft times, whether the supervisor kept the
    // transaction; quits a short while after it has.
    static void quitOnceTheSupervisorKeeps(const std::string& transaction, int checksLeft);

    std::vector<std::string> arguments_;
    Lang lang_;
    std::unique_ptr<ShellEvents> events_;
    std::unique_ptr<VantleAppDelegate> delegate_;
    std::unique_ptr<AppGraph> graph_;
    // The vault model's, its desks' and the session's changes relayed to events_ while these live.
    std::vector<Subscription> vaultRelays_;
    Subscription sessionRelay_;
    ShellPresence presence_;
    std::unique_ptr<UseProfileModel> useProfile_;
    std::unique_ptr<NavigationPresentation> navigation_;
    std::unique_ptr<SecretsWindowPresenter> secrets_;
    std::unique_ptr<AssistSetupPresenter> assistSetup_;
    std::unique_ptr<OnboardingPresenter> onboarding_;
    std::unique_ptr<RemoteCommandCenter> commands_;
    std::unique_ptr<QMenu> menu_;
    QPointer<QSystemTrayIcon> tray_;
    QPointer<FallbackWindow> fallback_;
    QPointer<QWidget> settings_;
};

}  // namespace vantle
