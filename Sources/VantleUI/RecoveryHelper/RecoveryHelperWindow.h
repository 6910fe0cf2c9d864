#pragma once

// The recovery helper's one window, "Vantle Recovery": the screens of the run's purpose over the
// model, its status line, and the end of the run when the window closes.

#include <QWidget>

#include <filesystem>
#include <functional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace vantle {

class ClipboardDeniedSecureTextField;
class RecoveryHelperModel;
struct RecoveryFolderPanelRequest;
class RecoveryPhraseConfirmationGrid;
class RecoveryPhraseDisplayGrid;

class RecoveryHelperWindow : public QWidget {
    Q_OBJECT
public:
    explicit RecoveryHelperWindow(RecoveryHelperModel& model, QWidget* parent = nullptr);

    // Shows what the model holds now.
    void refresh();

    // The folder panel the model opens: Qt's own dialog (no portal, no other process), window
    // modal and not blocking. Kept for tests to drive.
    QWidget* openFolderPanel(const RecoveryFolderPanelRequest& request, std::function<void(std::vector<std::filesystem::path>)> chosen);

private:
    QWidget* phrasePage();
    QWidget* confirmPage();
    QWidget* successPage();
    QWidget* statusOnlyPage();
    QWidget* enrollmentPage();
    QWidget* restorePage();
    // After a confirmation that found wrong words, the first of them takes the focus.
    void focusFirstMismatch();
    void refreshEnrollment(bool working);
    void refreshRestore(bool working);

    RecoveryHelperModel& model_;
    QLabel* heading_ = nullptr;
    QLabel* status_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    RecoveryPhraseDisplayGrid* displayGrid_ = nullptr;
    RecoveryPhraseConfirmationGrid* confirmGrid_ = nullptr;
    QPushButton* continueButton_ = nullptr;
    QPushButton* confirmButton_ = nullptr;
    QPushButton* doneButton_ = nullptr;
    QWidget* phrase_ = nullptr;
    QWidget* confirm_ = nullptr;
    QWidget* success_ = nullptr;
    QWidget* statusOnly_ = nullptr;
    // Enroll-personal.
    QWidget* enrollment_ = nullptr;
    QPushButton* chooseFoldersButton_ = nullptr;
    QLabel* foldersLine_ = nullptr;
    QWidget* enrollmentPhrase_ = nullptr;
    QLabel* phraseBox_ = nullptr;
    ClipboardDeniedSecureTextField* writeDownField_ = nullptr;
    QLabel* enrollmentStatus_ = nullptr;
    QProgressBar* enrollmentProgress_ = nullptr;
    QPushButton* confirmSetupButton_ = nullptr;
    // Restore-personal.
    QWidget* restore_ = nullptr;
    QPushButton* chooseVaultButton_ = nullptr;
    QLabel* vaultLine_ = nullptr;
    ClipboardDeniedSecureTextField* restoreField_ = nullptr;
    QLabel* restoreStatus_ = nullptr;
    QProgressBar* restoreProgress_ = nullptr;
    QPushButton* restoreButton_ = nullptr;
};

// The whole windowed run over a connected model: Qt with an argument list of the program's name
// alone, the clipboard guard, the window, and the run's end. Returns the exit status.
int runRecoveryHelperWindow(RecoveryHelperModel& model);

}  // namespace vantle
