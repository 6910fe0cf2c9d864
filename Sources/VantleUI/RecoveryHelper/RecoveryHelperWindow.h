#pragma once

// The recovery helper's one window, "Vantle Recovery": the screens of the run's purpose over the
// model, its status line, and the end of the run when the window closes.

#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace vantle {

class RecoveryHelperModel;
class RecoveryPhraseConfirmationGrid;
class RecoveryPhraseDisplayGrid;

class RecoveryHelperWindow : public QWidget {
    Q_OBJECT
public:
    explicit RecoveryHelperWindow(RecoveryHelperModel& model, QWidget* parent = nullptr);

    // Shows what the model holds now.
    void refresh();

private:
    QWidget* phrasePage();
    QWidget* confirmPage();
    QWidget* successPage();
    QWidget* statusOnlyPage();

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
};

// The whole windowed run over a connected model: Qt with an argument list of the program's name
// alone, the clipboard guard, the window, and the run's end. Returns the exit status.
int runRecoveryHelperWindow(RecoveryHelperModel& model);

}  // namespace vantle
