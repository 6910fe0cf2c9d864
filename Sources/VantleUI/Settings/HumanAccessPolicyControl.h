#pragma once

// The picker of how often the person authenticates to reveal or copy a secret. It follows the
// session's policy; a change runs through the session (a longer window asks for device-owner
// authentication first), and a change that fails or is cancelled puts the choice back.

#include "Vantle/HumanAccess/HumanAccessPolicy.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QButtonGroup;
class QLabel;
class QProgressBar;
class QPushButton;

namespace vantle {

class HumanAccessSession;
class ShellEvents;

class HumanAccessPolicyControl final : public QWidget {
public:
    HumanAccessPolicyControl(std::shared_ptr<HumanAccessSession> session, ShellEvents& events, QWidget* parent = nullptr);

    static std::string title(HumanAccessPolicy policy);
    static std::string description(HumanAccessPolicy policy);

    HumanAccessPolicy selection() const noexcept { return selection_; }
    bool isApplying() const noexcept { return isApplying_; }
    // Chooses a policy as the person would; applied when it differs from the session's.
    void select(HumanAccessPolicy policy);

private:
    void apply(HumanAccessPolicy policy);
    void refresh();
    void showError(const std::string& message);

    std::shared_ptr<HumanAccessSession> session_;
    HumanAccessPolicy selection_;
    bool isApplying_ = false;
    QButtonGroup* choices_ = nullptr;
    QLabel* description_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QPushButton* useSetting_ = nullptr;
};

}  // namespace vantle
