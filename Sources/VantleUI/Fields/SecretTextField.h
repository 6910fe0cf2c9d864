#pragma once

// The line edit of every typed secret (a value, a password, a credential, a Recovery Phrase
// word).
//
// The input method is a program of the person's: on Wayland the compositor and its keyboard, on
// X11 an input-method daemon, all ordinary processes that any program of the person can read. So
// the field never takes part in input-method editing: it answers Qt::ImEnabled with false, reports
// no surrounding text, selection, cursor or anchor, and carries the hints that ask an input method
// to keep nothing (hidden, sensitive, no prediction, no capitals). These hold whatever the echo
// mode or read-only state, which the line edit would otherwise use to enable input methods again.
//
// The accessibility bus is any program's to read, screen reader or not, once anything turns it
// on. So a secret field is, over that bus, a password field with a name and as many bullets as it
// holds characters, whatever it shows on screen: its accessible text, every text and value event
// it sends and its text interface carry only bullets (a field whose length would tell its secret
// apart reads one fixed text and sends no such event). And no key of its window goes out: Qt's
// bridge hands every key a window receives to the bus's key listeners, and takes only keys that
// come from the window system; each such key to a window that holds a secret field is handed on
// inside the process as one that did not, so the bridge lets it pass unseen (decision UI-25).

#include <QLineEdit>
#include <QVariant>

namespace vantle {

// The bullets that stand for `text`: one U+2022 per user-perceived character.
QString secretMaskBullets(const QString& text);

class SecretTextField : public QLineEdit {
    Q_OBJECT
public:
    static constexpr Qt::InputMethodHints secretHints =
        Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;

    // Masked (password echo) from the start.
    explicit SecretTextField(QWidget* parent = nullptr);

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    // The form the platform's input method calls by name; hides the line edit's own.
    Q_INVOKABLE QVariant inputMethodQuery(Qt::InputMethodQuery query, QVariant argument) const;

    // Sets up, once per process, what keeps every secret field off the accessibility bus: the
    // accessible interface, the filter of accessibility events and the private delivery of keys.
    // Every field's constructor calls it; a program may call it earlier.
    static void guardAccessibility();

    // Has a widget's keys delivered as a secret field's are, past the bridge's key listeners (a
    // choice that only the person's own keys may make: the bridge would hand the key on as one
    // sent inside the process).
    static void deliverKeysPrivately(QWidget& widget);

    // What a field whose length would tell its secret apart (a Recovery Phrase word, the whole
    // phrase) reads as over the accessibility bus, whatever it holds: a word's length narrows the
    // word list, so such a field sends no text, caret or value event either.
    static constexpr const char* hiddenLengthText = "hidden";
    void hideLengthOverAccessibility() { lengthHidden_ = true; }
    bool hidesLengthOverAccessibility() const { return lengthHidden_; }
    // Whether the event came from the window system: sent by it, or handed on privately by the
    // delivery above.
    static bool isFromWindowSystem(const QEvent& event);

protected:
    bool event(QEvent* event) override;

private:
    bool lengthHidden_ = false;
};

}  // namespace vantle
