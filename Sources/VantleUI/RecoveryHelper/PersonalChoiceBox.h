#pragma once

// A check box that only the person's own hand turns on: a click of the pointer or the Space key
// that came from the window system. Any other way a box changes (an accessibility client's
// action, a key or click sent from inside a program, a call) leaves it off. Over the
// accessibility bus it reads as a check box with its name and state and offers no action at all.
// The bus is any program's to act on, so a choice that exposes something there is never taken on
// it (decision UI-26).
//
// On X11 any program of the person can still send the window system's own pointer and keys (a
// test's xdotool does, and so does the accessibility registry's key generator); the box's
// sentence says so, beside what the choice exposes.

#include <QCheckBox>

class QKeyEvent;
class QMouseEvent;

namespace vantle {

class PersonalChoiceBox : public QCheckBox {
    Q_OBJECT
public:
    explicit PersonalChoiceBox(const QString& text, QWidget* parent = nullptr);

    // Turns the choice off (a new screen, the words gone). Nothing but the person turns it on.
    void withdraw();

signals:
    // The person turned the choice on or off, or withdraw() turned it off.
    void chosen(bool on);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void nextCheckState() override;

private:
    template <class Event, class Handle>
    void byHand(Event* event, Handle&& handle);

    bool byPersonsHand_ = false;
};

}  // namespace vantle
