#pragma once

// The "VT - Users" window: who else is online in this computer's groups, for an administrator.
// Its decisions come from UsersWindowPresentation; this draws them. It floats above other windows
// while "On top" is on (stored under "presence.alwaysOnTop", on when absent), moves when its
// background is dragged, keeps its frame under "Vantle.UsersWindow", and is hidden, not freed,
// when closed. For a member it closes itself right after it shows.
//
// The desktop's "move to the active workspace" has no X11 request a window could make beyond
// what a newly shown window already gets: it appears on the current desktop. Nothing is set for it.

#include "VantleAgentProtocol/AppRole.h"
#include "VantleUI/Windows/UsersWindowPresentation.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QScrollArea;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace vantle {

class PresenceModel;
class UserDefaults;

class UsersWindow : public QWidget {
public:
    // `resolveRole` resolves the role again each time the window shows; `now` is the clock the
    // ages are read against.
    UsersWindow(std::shared_ptr<PresenceModel> model, std::shared_ptr<UserDefaults> defaults, std::function<AppRole()> resolveRole,
                std::function<BridgeDate()> now = {}, QWidget* parent = nullptr);

    // Builds the content again from the model; the model's observer calls it.
    void rebuild();
    bool alwaysOnTop() const noexcept { return alwaysOnTop_; }
    void setAlwaysOnTop(bool on);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void applyWindowLevel();
    void saveFrame();
    void restoreFrame();

    std::shared_ptr<PresenceModel> model_;
    std::shared_ptr<UserDefaults> defaults_;
    std::function<AppRole()> resolveRole_;
    std::function<BridgeDate()> now_;
    bool alwaysOnTop_ = true;
    bool restoring_ = false;
    QLabel* subtitle_ = nullptr;
    QCheckBox* onTop_ = nullptr;
    QWidget* empty_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listColumn_ = nullptr;
    QLabel* footer_ = nullptr;
    QToolButton* refresh_ = nullptr;
    QTimer* frameTimer_ = nullptr;
};

}  // namespace vantle
