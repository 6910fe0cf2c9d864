#pragma once

// The Recovery window's "Backup folders" rows: one line a backup folder of personal recovery,
// from RecoveryBackupHealthModel. The window that holds it checks the folders each time it is
// shown: the section moves between the window's pages, and a check at each move would rebuild the
// page that moved it.

#include "Vantle/Recovery/Window/RecoveryBackupHealthModel.h"

#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace vantle {

class RecoveryBackupHealthSection : public QWidget {
public:
    explicit RecoveryBackupHealthSection(std::shared_ptr<RecoveryBackupHealthModel> model, QWidget* parent = nullptr);

private:
    void rebuild();

    std::shared_ptr<RecoveryBackupHealthModel> model_;
    QVBoxLayout* rows_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantle
