#pragma once

// The recovery helper's one window, "Vantle Recovery": the screens of the run's purpose over the
// model, its status line, and the end of the run when the window closes.

#include <QSize>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <vector>

class QCloseEvent;
class QMouseEvent;
class QShowEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace vantle {

class ClipboardDeniedSecureTextField;
class PersonalChoiceBox;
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

    // The screen shown now, and its default button (Return presses it); nothing on a screen
    // without one.
    QWidget* currentPage() const;
    QPushButton* primaryButton() const;

    // Called once the window has closed (by "Close", Escape, the title bar or the end of the run).
    std::function<void()> onClosed;

    // The window's size where the screen has room for it, and the most its screens take of a
    // larger window.
    static constexpr QSize windowSize{760, 620};
    static constexpr QSize screensSize{712, 572};

    // Sizes the window before it is shown: 760 × 620, or the screen's free area (its title bar
    // included) when that is smaller, where the screens scroll; with no maximize control. On X11
    // the size is fixed, which the window manager honours. On Wayland the window draws no title
    // bar of Qt's own (whose maximize button ignores the window's flags): it is moved by a drag on
    // its background, and a size the compositor sets (maximized, full screen) is taken, the
    // screen centred in it.
    void applyWindowSize();

protected:
    // Closing the window ends the run, as "Close" does.
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // The screen starts at its first control once the window is shown.
    void showEvent(QShowEvent* event) override;

private:
    QWidget* phrasePage();
    QWidget* confirmPage();
    QWidget* successPage();
    QWidget* statusOnlyPage();
    void pressPrimary();
    void focusScreenStart();
    void fitScreenHeight();
    void showWhole(QWidget* control);
    void showStatus(QLabel* line, bool alert);
    QWidget* enrollmentPage();
    QWidget* restorePage();
    // After a confirmation that found wrong words, the first of them takes the focus.
    void focusFirstMismatch();
    void refreshEnrollment(bool working);
    void refreshRestore(bool working);
    // The enrollment box's accessible name: its words only while the person chose it.
    void nameEnrollmentPhrase();

    RecoveryHelperModel& model_;
    QScrollArea* scroll_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    // Display step.
    QLabel* displayTitle_ = nullptr;
    QLabel* displayProject_ = nullptr;
    QLabel* displayStatus_ = nullptr;
    RecoveryPhraseDisplayGrid* displayGrid_ = nullptr;
    PersonalChoiceBox* displayReadable_ = nullptr;
    QPushButton* continueButton_ = nullptr;
    // Confirmation step and both entry steps.
    QLabel* wordsTitle_ = nullptr;
    QLabel* wordsProject_ = nullptr;
    QLabel* wordsExplanation_ = nullptr;
    QLabel* wordsSet_ = nullptr;
    QLabel* wordsStatus_ = nullptr;
    QProgressBar* wordsProgress_ = nullptr;
    RecoveryPhraseConfirmationGrid* confirmGrid_ = nullptr;
    QPushButton* confirmButton_ = nullptr;
    // Success and recorded steps.
    QLabel* successTitle_ = nullptr;
    QLabel* successLine_ = nullptr;
    QLabel* successNote_ = nullptr;
    // What a restore brings back and what stays behind (an enrollment's or a restore's last screen).
    QLabel* successReach_ = nullptr;
    QPushButton* doneButton_ = nullptr;
    // The record-phrase entry last shown (0 first, 1 second; -1 none yet): the second entry
    // starts at its first word.
    int shownRecordingStep_ = -1;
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
    PersonalChoiceBox* enrollmentReadable_ = nullptr;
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

// On a Wayland session (a Wayland display kept) where Qt's Wayland platform is installed, the
// helper is a Wayland client only: the X11 variables go, so that no X11 program of the person can
// read its window through Xwayland. True when it is. Called before the application object exists.
bool chooseWaylandOnAWaylandSession();

// The whole windowed run over a connected model: Qt with an argument list of the program's name
// alone, the clipboard guard, the window, and the run's end. Returns the exit status.
int runRecoveryHelperWindow(RecoveryHelperModel& model);

}  // namespace vantle
