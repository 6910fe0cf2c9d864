#pragma once

// The "Set Up Access" window: the permissions a helper may use during an assist session with
// their statuses, how often the person authenticates for their own reveal and copy, and a footer
// that counts what is granted. Built once and kept; closing it hides it. The statuses are read
// again each time it is presented, when the app becomes active, and on "Re-check". What it shows
// comes from AssistSetupPresentation. It keeps to the screen, scrolling its content where a large
// font or scale needs more room, and Escape or Ctrl+W closes it.

#include "VantleUI/Windows/AssistSetupPresentation.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vantle {

class HumanAccessSession;
class ShellEvents;

class AssistSetupPresenter {
public:
    static constexpr const char* title = AssistSetupPresentation::windowTitle;
    static constexpr int width = 500;

    AssistSetupPresenter(std::shared_ptr<HumanAccessSession> session, ShellEvents& events);
    void present(bool endingLaunchSuppression);
    QWidget* window() const { return window_.data(); }

private:
    void build();
    void refreshStatuses();
    void render();
    void requestAll();

    std::shared_ptr<HumanAccessSession> session_;
    ShellEvents& events_;
    QPointer<QWidget> window_;
    QPointer<QWidget> content_;  // the scrolled column inside the window
    QPointer<QPushButton> requestAll_;
    QPointer<QPushButton> recheck_;
    QPointer<QWidget> rows_;
    QPointer<QLabel> footer_;
    std::map<std::string, PermissionStatus> statuses_;
};

}  // namespace vantle
