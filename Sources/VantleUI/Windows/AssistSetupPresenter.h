#pragma once

// The "Set Up Access" window: the permissions a helper needs and how often the person
// authenticates. Built once and kept; closing it hides it.

#include <QPointer>
#include <QWidget>

#include <memory>

namespace vantle {

class HumanAccessSession;
class ShellEvents;

class AssistSetupPresenter {
public:
    static constexpr const char* title = "Set Up Access";

    AssistSetupPresenter(std::shared_ptr<HumanAccessSession> session, ShellEvents& events);
    void present(bool endingLaunchSuppression);
    QWidget* window() const { return window_.data(); }

private:
    void refreshStatuses();

    std::shared_ptr<HumanAccessSession> session_;
    ShellEvents& events_;
    QPointer<QWidget> window_;
};

}  // namespace vantle
