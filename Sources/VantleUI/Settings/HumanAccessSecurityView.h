#pragma once

// The Security window's content: the authentication frequency, whether an access window is open
// now, and Lock Now.

#include <QWidget>

#include <memory>
#include <string>

class QLabel;

namespace vantle {

class HumanAccessSession;
class ShellEvents;

class HumanAccessSecurityView final : public QWidget {
public:
    HumanAccessSecurityView(std::shared_ptr<HumanAccessSession> session, ShellEvents& events, QWidget* parent = nullptr);

    // "Locked", or "Available until " and the time, as the status row shows it now.
    std::string sessionStatus() const;

private:
    void refreshStatus();

    std::shared_ptr<HumanAccessSession> session_;
    QLabel* status_ = nullptr;
};

}  // namespace vantle
