#pragma once

// The join view: the six-digit code, the ticket's offer and the success, one screen at a time as
// JoinGroupScreen decides. It owns its JoinGroupModel for its life; the model's relay calls run
// off the main thread and its results come back here through the main executor. Used as the
// "join-group" window's content and as the onboarding window's code entry.

#include "Vantle/Groups/JoinGroupModel.h"
#include "Vantle/VaultModel/Lang.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace vantle {

class JoinGroupView final : public QWidget {
public:
    static constexpr int fixedWidth = 380;

    // `setUpAccess` runs for "Set up access" on the success screen.
    JoinGroupView(std::shared_ptr<JoinGroupModel> model, Lang lang, std::function<void()> setUpAccess, QWidget* parent = nullptr);
    ~JoinGroupView() override;

    JoinGroupModel& model() const { return *model_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void primary();

    std::shared_ptr<JoinGroupModel> model_;
    Lang lang_;
    std::function<void()> setUpAccess_;
    QLabel* title_;
    QLabel* detail_;
    QLineEdit* code_;
    QLabel* note_;
    QLabel* error_;
    QPushButton* back_;
    QProgressBar* progress_;
    QPushButton* primary_;
};

}  // namespace vantle
