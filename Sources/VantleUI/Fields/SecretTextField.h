#pragma once

// The line edit of every typed secret (a value, a password, a credential, a Recovery Phrase
// word). The input method is a program of the person's: on Wayland the compositor and its
// keyboard, on X11 an input-method daemon, all ordinary processes that any program of the person
// can read. So the field never takes part in input-method editing: it answers Qt::ImEnabled with
// false, reports no surrounding text, selection, cursor or anchor, and carries the hints that ask
// an input method to keep nothing (hidden, sensitive, no prediction, no capitals). These hold
// whatever the echo mode or read-only state, which the line edit would otherwise use to enable
// input methods again.

#include <QLineEdit>
#include <QVariant>

namespace vantle {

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

protected:
    bool event(QEvent* event) override;
};

}  // namespace vantle
