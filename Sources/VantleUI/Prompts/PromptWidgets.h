#pragma once

// The pieces the prompt windows are built from: the padded column, the button row (cancel, a
// flexible space, a small busy indicator, the default button), the masked secret input and the
// "Vantle" alert for the model's error.

#include "VantlePlatform/SecretBytes.h"

#include <QFont>
#include <QString>

#include <functional>
#include <string>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace vantle::PromptWidgets {

// The window's content column: leading-aligned, 16 px inset, `spacing` between elements, and the
// window exactly `width` px wide, as tall as its content.
QVBoxLayout* column(QWidget* window, int spacing, int width);

struct ButtonRow {
    QHBoxLayout* row;
    QPushButton* cancel;
    QProgressBar* progress;
    QPushButton* primary;
};
// Cancel on the left, the default button (Return) on the right, the busy indicator beside it.
ButtonRow buttonRow(QWidget* window, const QString& cancelTitle, const QString& primaryTitle);

QFont monospaced(const QFont& base, QFont::Weight weight);
QFont caption(const QFont& base);
QFont smallCaption(const QFont& base);
// The secondary (dimmer) text colour; `alpha` 0.5 for the tertiary one.
void setSecondary(QLabel* label, double alpha = 0.68);

// Masked echo, no context menu (no copy or paste menu items over the value), no drag out, no
// input method, no undo history to read back.
void makeSecretInput(QLineEdit& input);
// Overwrites and empties the input.
void wipe(QLineEdit& input);
// The text as UTF-8 in wiping bytes; the temporary copy is zeroed.
SecretBytes secretBytes(const QString& text);

// The "Vantle" alert with one OK button; `dismissed` runs however it is closed.
QMessageBox* alert(QWidget* parent, const std::string& message, std::function<void()> dismissed);

}  // namespace vantle::PromptWidgets
