#pragma once

// The frame the review alerts of a lane share (the incident ceremony's, the batch ingest's): a
// modal dialog above other windows at the top right of the first screen, which can be closed (a
// cancel) and, where its review asks for it, resized (it then never starts larger than the
// screen's free area); the application's icon beside the bold message at the top; Cancel and
// "Continue to …" at the bottom, where Return presses the button in focus (so Return on Cancel
// cancels), Escape always cancels, and the continue button starts with the keyboard, as an
// alert's first button does. What lies between is each review's own.

#include <QDialog>
#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QShowEvent;
class QVBoxLayout;

namespace vantle {

class ReviewAlertDialog : public QDialog {
protected:
    // fixed: the size of what it holds, not resizable. fitsTheScreen: resizable, and shown at the
    // size its content asks, bounded by the screen's free area (its content's least size
    // bounded alike), so that on a small screen the part that can scroll takes what is lost.
    enum class Sizing { fixed, fitsTheScreen };

    ReviewAlertDialog(const QString& objectName, const QString& title, Sizing sizing, QWidget* parent);

    // The dialog's column, with the alert's margins.
    QVBoxLayout* outer() const { return outer_; }
    // A new row of the column with the alert's icon at its top left; the message follows it.
    QHBoxLayout* addAlertRow();
    // The message: bold and wrapped.
    QLabel* headline(const QString& text, const QString& objectName);
    // The button row, last in the column: accept() on continue, reject() on cancel.
    void addButtons(const QString& cancelTitle, const QString& continueTitle, const QString& cancelName, const QString& continueName);

    void showEvent(QShowEvent* event) override;
    // Return presses the default button only when the window system sent it.
    void keyPressEvent(QKeyEvent* event) override;

    // Runs a review modally on this (the main) thread; true exactly when the person chose to go on.
    // A lane run that has no application object gets one first.
    template <class Dialog, class View>
    static bool run(const View& view) {
        ensureApplication();
        Dialog dialog(view);
        return dialog.exec() == QDialog::Accepted;
    }

private:
    static void ensureApplication();

    Sizing sizing_;
    QVBoxLayout* outer_ = nullptr;
    QPushButton* continue_ = nullptr;
};

}  // namespace vantle
