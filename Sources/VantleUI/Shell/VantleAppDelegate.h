#pragma once

// The launch sequence of the menu-bar app and its launch suppression. For the first 2.5 s of a
// launch, navigation windows that nobody asked for are closed as soon as they show: a desktop
// that restores windows at login, or code that opens one by itself, must not put a window in
// front of the person. A presenter that shows a window at the person's request ends the
// suppression first; a window registered as presented on purpose is never closed.

#include "Vantle/VaultModel/Lang.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class VantleAppDelegate final : public QObject {
public:
    static constexpr std::chrono::milliseconds launchSuppressionPeriod{2500};

    // `arguments` is the process's complete argument list, the executable first.
    VantleAppDelegate(std::vector<std::string> arguments, Lang lang, QObject* parent = nullptr);
    ~VantleAppDelegate() override;

    // The delegate of this process while one exists (the presenters end its suppression).
    static VantleAppDelegate* shared();
    // Ends the suppression of the process's delegate, if any; later calls do nothing.
    static void endLaunchSuppression();

    // The titles of the app's navigation windows, with the join window's title in `lang`.
    static std::set<std::string, std::less<>> navigationWindowTitles(Lang lang);
    // The keep-or-close rule: true when a window with the title is closed during suppression.
    // "--show-setup" spares "Set Up Access", else "--show-secrets" spares "Vantle".
    static bool shouldSuppressNavigationWindow(std::string_view title, const std::vector<std::string>& arguments, Lang lang);

    // Starts suppression's end timer and closes what is open. `presentSetup` runs when the
    // arguments ask for the assist setup window.
    void didFinishLaunching(const std::function<void()>& presentSetup);
    void closeSuppressedNavigationWindows();
    void registerPresentedOnPurpose(QWidget* window);

    bool launchSuppressActive() const noexcept { return launchSuppressActive_; }
    const std::vector<std::string>& launchArguments() const noexcept { return launchArguments_; }
    // Set once the secrets window has been shown for "--show-secrets".
    bool secretsLaunchRequestConsumed = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void end();
    bool isPresentedOnPurpose(const QWidget* window) const;
    void closeIfSuppressed(QWidget* window);

    std::vector<std::string> launchArguments_;
    Lang lang_;
    bool launchSuppressActive_ = true;
    bool observingLateWindows_ = false;
    std::vector<QPointer<QWidget>> presentedOnPurpose_;
};

}  // namespace vantle
