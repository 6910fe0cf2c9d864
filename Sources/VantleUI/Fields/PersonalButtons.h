#pragma once

// The buttons that approve, store, send or reveal: only the person's own pointer or key presses
// them. A click of the pointer, Space on the button, Return, or the button's mnemonic that came
// from the window system emits chosen(); any other press (click(), animateClick(), a shortcut sent inside a program)
// emits only the base class's clicked(), which nothing that acts listens to. Over the
// accessibility bus each reads as a push button with its name and state and offers no action: the
// bus is any program's to act on, on Wayland too, where no program can send the window system's
// input. Their window's keys reach them past the bridge's key listeners, as a secret field's do,
// since the bridge would hand them back as keys sent inside the process (decision UI-25).

#include <QPushButton>
#include <QToolButton>

class QEvent;
class QKeyEvent;
class QMouseEvent;
class QWidget;

namespace vantle {

class PersonalPushButton : public QPushButton {
    Q_OBJECT
public:
    explicit PersonalPushButton(const QString& text, QWidget* parent = nullptr);

    // Presses the button for `cause`, a key (Return) its window took: only when the key came
    // from the window system.
    void pressFor(const QEvent& cause);

    // Return or Enter without modifiers given to a dialog: presses its visible, enabled default
    // personal button for that key. Whether such a button took it.
    static bool pressDefaultFor(QWidget& window, const QKeyEvent& event);

signals:
    // The person pressed the button.
    void chosen();

protected:
    // Its mnemonic (Alt and its letter) presses it at once: only a key of the window system
    // reaches Qt's shortcut map, which sends the button its shortcut event.
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    bool byPersonsHand_ = false;
};

class PersonalToolButton : public QToolButton {
    Q_OBJECT
public:
    explicit PersonalToolButton(QWidget* parent = nullptr);

signals:
    void chosen();

protected:
    // Its mnemonic (Alt and its letter) presses it at once: only a key of the window system
    // reaches Qt's shortcut map, which sends the button its shortcut event.
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    bool byPersonsHand_ = false;
};

}  // namespace vantle
