#pragma once

// What every prompt window shares: it floats above the app's other windows, sits in the top
// right corner of the primary screen, hides the app's navigation and settings windows while it
// is shown, and never closes because the person closed it. A close by the person (the close box,
// Escape, the Cancel button) runs the request's cancel action once and leaves the window open;
// the operation that ends the request closes it programmatically. While the request is busy
// (a submission is writing to production) a close by the person does nothing at all.
//
// Return (or Enter) presses the button that has the keyboard focus, whichever it is: a Decline
// or Cancel in focus declines or cancels, never approves. Only while the focus is in no button
// (an input, nothing) does Return press the prompt's default button, when it shows and is enabled.
// What looks default is always what Return presses: the default button's frame follows the focus
// onto whichever button holds it, and returns to the prompt's own default button once the focus
// is in no button. A prompt with an input opens with the focus in it; one without opens with the
// focus where the window system puts it (its first button, the refusing one), and the frame with it.
//
// Each prompt builds its content into this window; the model-facing adapter is PromptHostWindow.

#include <QPointer>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

class QFont;
class QPushButton;

#include <functional>
#include <set>
#include <string>

namespace vantle {

namespace ActionPromptPlacement {
// The window's top-left corner so that its top right corner is 12 px in from the right edge and
// 12 px below the top of `available`; a window larger than the area keeps its left edge at the
// area's left edge and its bottom edge at the area's bottom edge.
QPoint topRightOrigin(const QRect& available, const QSize& frame);
// Moves the window there, on the primary screen (the first screen); centred on the screen that
// holds it when the screen list is empty; left where it is without any screen.
void positionTopRight(QWidget& window);
}  // namespace ActionPromptPlacement

namespace ActionPromptPresentation {
// Whether a window of this title is an ambient surface that a prompt withdraws: a navigation
// window (`navigationTitles`), or a title ending in "Settings" or "Preferences" (exact case).
bool isAmbientTitle(const std::string& title, const std::set<std::string, std::less<>>& navigationTitles);
// Hides (does not close) every other visible top-level window of the app with an ambient title;
// the tray's fallback window, which stands in for the menu-bar icon, stays. Returns the hidden ones.
std::vector<QWidget*> withdrawAmbientSurfaces(const QWidget& prompt);
// Gives the window its content's fitting size when that size is valid.
void sizeToFitContent(QWidget& window);
// The title `prefix` + `name` as a title bar of a window `windowWidth` wide shows it whole: when
// it does not fit (in the bold of `font`, beside the window system's buttons), the name is elided
// in its middle, so that its start and its end both stay; the prefix is never cut.
QString titleFitting(const QString& prefix, const QString& name, const QFont& font, int windowWidth);
}  // namespace ActionPromptPresentation

class ActionPromptWindow : public QWidget {
    Q_OBJECT

public:
    ActionPromptWindow(const QString& title, std::function<void()> onCancel);
    ~ActionPromptWindow() override;

    // Unhides and activates the app, withdraws the ambient windows, sizes the window to its
    // content, places it top right, raises it and asks for the person's attention. Safe to call
    // again while shown: the prompt returns to its corner.
    void showPrompt();
    // Closes the window as the app: no cancel action runs.
    void closeProgrammatically();
    bool isClosingProgrammatically() const { return isClosingProgrammatically_; }

    // What a close by the person does: runs the cancel action once, unless the request is busy.
    void requestCancel();
    // While this answers true, a close by the person is refused without running the cancel action.
    void setBusy(std::function<bool()> isBusy) { isBusy_ = std::move(isBusy); }
    // How many times the cancel action ran (for the views' state and tests).
    int cancelRequests() const { return cancelRequests_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Draws the default button's frame on the button Return presses now, and on no other.
    void showDefaultWhereReturnGoes();
    // What Return presses now: the focused button, else the default button; nothing when that
    // one is hidden or disabled.
    void pressForReturn(const QKeyEvent& event);
    // Wipes what the prompt holds of secret input when the window goes away.
    virtual void wipeSecretInput() {}
    // After the app closed the window (its request ended), before it goes.
    virtual void closedByTheApp() {}
    // After a line appeared or went while shown (an error line): the
    // window is sized once when shown, and a line added later would otherwise take its height
    // from the wrapped text above it.
    void fitContentWhileShown();

private:
    std::function<void()> onCancel_;
    std::function<bool()> isBusy_;
    bool isClosingProgrammatically_ = false;
    bool cancelRunning_ = false;
    int cancelRequests_ = 0;
    // The button the prompt built as its default: what Return presses while no button has the focus.
    QPointer<QPushButton> ownDefault_;
    bool ownDefaultFound_ = false;
};

}  // namespace vantle
