#pragma once

// The Protected Files window's content: an entry screen with "Encrypt Folder…" and "Decrypt
// Archive…", one sheet that follows the model's stage (preview, progress, result) and one alert for
// failures. It touches no file and no key: every action is a call on the model, and the sheet
// shows only what the model publishes. Folders and archives are chosen in Qt's own (non-native)
// file dialogs; file work runs on Qt's thread pool and its results come back on the main loop.

#include "Vantle/ProtectedFiles/ProtectedFilesModel.h"
#include "Vantle/Presence/PresenceModel.h"
#include "Vantle/Recovery/Launch/PersonalRecoveryControlModel.h"

#include <QWidget>

#include <functional>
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
    // `phraseCeremony` records an archive's missing Recovery Phrase on this computer through the
    // recovery helper app; `presence` is handed on to it.
    ProtectedFilesView(std::shared_ptr<ProtectedFilesModel> model, std::shared_ptr<PersonalRecoveryControlModel> phraseCeremony,
                       std::shared_ptr<PresenceModel> presence, QWidget* parent = nullptr);
    ~ProtectedFilesView() override;

    const std::shared_ptr<ProtectedFilesModel>& model() const noexcept { return model_; }
    const std::shared_ptr<PersonalRecoveryControlModel>& phraseCeremony() const noexcept { return phraseCeremony_; }
    QDialog* sheet() const noexcept { return sheet_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void rebuildSheet();
    void showAlertIfNeeded();
    // The button action that starts the helper recording the phrase which opens the stage's
    // archive of `domain`.
    std::function<void()> recordingPhraseFor(const PhraseRootDomain& domain, const ProtectedFilesStage& stage, bool replaceHeldRoot);

    std::shared_ptr<ProtectedFilesModel> model_;
    std::shared_ptr<PersonalRecoveryControlModel> phraseCeremony_;
    std::shared_ptr<PresenceModel> presence_;
    QPushButton* encryptButton_ = nullptr;
    QPushButton* decryptButton_ = nullptr;
    QLabel* noPhraseNotice_ = nullptr;
    QPushButton* detailsToggle_ = nullptr;
    QLabel* details_ = nullptr;
    QDialog* sheet_ = nullptr;
    QVBoxLayout* sheetColumn_ = nullptr;
    QLabel* bytesLabel_ = nullptr;
    QPushButton* setUpButton_ = nullptr;
    std::optional<ProtectedFilesStage> shownStage_;
    bool alertUp_ = false;
    bool awaitingCeremonyEnd_ = false;
};

}  // namespace vantle
