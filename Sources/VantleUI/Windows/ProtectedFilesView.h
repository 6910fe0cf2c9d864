#pragma once

// The Protected Files window's content: an entry screen with "Encrypt Folder…" and "Decrypt
// Archive…", one sheet that follows the model's stage (preview, progress, result) and one alert for
// failures. It touches no file and no key: every action is a call on the model, and the sheet
// shows only what the model publishes. Folders and archives are chosen in Qt's own (non-native)
// file dialogs; file work runs on Qt's thread pool and its results come back on the main loop.

#include "Vantle/Phrase/ProtectedFilesModel.h"

#include <QWidget>

#include <memory>

class QDialog;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vantle {

// Qt's thread pool for the jobs, queued calls on the main loop for their results.
std::shared_ptr<ProtectedFilesJobs> makeQtProtectedFilesJobs();
// Qt's non-native file dialogs, parented to the given window.
std::shared_ptr<ProtectedFilesChoosers> makeQtProtectedFilesChoosers(QWidget* parent);

class ProtectedFilesView : public QWidget {
public:
    ProtectedFilesView(std::shared_ptr<ProtectedFilesModel> model, QWidget* parent = nullptr);
    ~ProtectedFilesView() override;

    const std::shared_ptr<ProtectedFilesModel>& model() const noexcept { return model_; }
    QDialog* sheet() const noexcept { return sheet_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void rebuildSheet();
    void showAlertIfNeeded();

    std::shared_ptr<ProtectedFilesModel> model_;
    QPushButton* encryptButton_ = nullptr;
    QPushButton* decryptButton_ = nullptr;
    QLabel* noPhraseNotice_ = nullptr;
    QPushButton* detailsToggle_ = nullptr;
    QLabel* details_ = nullptr;
    QDialog* sheet_ = nullptr;
    QVBoxLayout* sheetColumn_ = nullptr;
    QLabel* bytesLabel_ = nullptr;
    std::optional<ProtectedFilesStage> shownStage_;
    bool alertUp_ = false;
};

}  // namespace vantle
