#pragma once

// The Recovery window's "Backup folders" rows: one line a backup folder of personal recovery,
// from RecoveryBackupHealthModel. The section checks the folders each time it is shown.

#include "Vantle/Recovery/Window/RecoveryBackupHealthModel.h"

#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace vantle {

class RecoveryBackupHealthSection : public QWidget {
public:
    explicit RecoveryBackupHealthSection(std::shared_ptr<RecoveryBackupHealthModel> model, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    std::shared_ptr<RecoveryBackupHealthModel> model_;
    QVBoxLayout* rows_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantle
