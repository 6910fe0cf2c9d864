#pragma once

// The pieces the prompt windows are built from: the padded column, the button row (cancel, a
// flexible space, a small busy indicator, the default button), the masked secret input and the
// "Vantle" alert for the model's error; and the wiring the vault model's secret prompts share.

#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleUI/Fields/PersonalButtons.h"
#include "VantleUI/Fields/SecretTextField.h"

#include <QFont>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QStyle>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace vantle {
class ElidedLabel;
class RequestOriginHeader;
}  // namespace vantle

namespace vantle::PromptWidgets {

// Every label of a prompt: plain text, never markup. Much of what a prompt shows comes from
// outside (a peer's name and reason, an agent's declared session, a file's key name), and a
// label that guesses its format would let a tag in such a text restyle or fake the prompt.
QLabel* label(QWidget* parent, const QString& objectName = {}, const QString& text = {});
// A tool tip that shows `text` literally: a tool tip, too, would take a text that looks like
// markup as markup. Empty for an empty text.
QString plainToolTip(const QString& text);

// The most characters of a requester's reason a prompt shows.
inline constexpr int reasonDisplayLimit = 500;
// The text cut to at most `limit` characters as a person counts them (grapheme clusters, so an
// emoji or an accented letter is never split), the last of them an ellipsis when it was cut.
std::string displayCut(const std::string& text, int limit = reasonDisplayLimit);

// "Respond by <deadline>." with the deadline in the person's locale, its date abbreviated and
// its time to the minute: every prompt with a deadline says it the same way.
std::string respondByLine(std::chrono::system_clock::time_point deadline);

// The window's content column: leading-aligned, 16 px inset, `spacing` between elements, and the
// window exactly `width` px wide, as tall as its content.
QVBoxLayout* column(QWidget* window, int spacing, int width);

struct ButtonRow {
    QHBoxLayout* row;
    QPushButton* cancel;
    QProgressBar* progress;
    PersonalPushButton* primary;
};
// Cancel on the left, the default button (Return) on the right, the busy indicator beside it;
// each button with its object name. The default button approves, stores or sends: only the
// person's own pointer or key presses it (PersonalPushButton), so it acts on chosen().
ButtonRow buttonRow(QWidget* window, const QString& cancelTitle, const QString& primaryTitle, const QString& cancelName,
                    const QString& primaryName);

QFont monospaced(const QFont& base, QFont::Weight weight);
QFont caption(const QFont& base);
QFont smallCaption(const QFont& base);
// The secondary (dimmer) text colour; `alpha` 0.5 for the tertiary one.
void setSecondary(QLabel* label, double alpha = 0.68);

// A new secret field (SecretTextField: masked echo, the input method kept off) with no context
// menu (no copy or paste menu items over the value), no drag out and no clear button.
SecretTextField* makeSecretInput(QWidget* parent);
// Overwrites and empties the input.
void wipe(QLineEdit& input);
// The text as UTF-8 in wiping bytes; the temporary copy is zeroed.
SecretBytes secretBytes(const QString& text);

// The "Vantle" alert with one OK button; `dismissed` runs however it is closed.
QMessageBox* alert(QWidget* parent, const std::string& message, std::function<void()> dismissed);

// The origin header, then the request's subject in medium monospace, elided in the middle.
struct Heading {
    RequestOriginHeader* header;
    ElidedLabel* subject;
};
Heading heading(QWidget* window, QVBoxLayout* column, const QString& subjectName);
// A wrapping caption in the secondary colour, as a consent notice is shown.
QLabel* notice(QWidget* window, QVBoxLayout* column, const QString& objectName);
// A peer's request opening: the icon beside the bold headline, two lines at most, elided at the end.
ElidedLabel* iconHeadline(QWidget* window, QVBoxLayout* column, QStyle::StandardPixmap icon, const QString& objectName);
// A wrapping label at the window's font in the secondary colour, as a request's reason is shown.
QLabel* secondaryText(QWidget* window, QVBoxLayout* column, const QString& objectName);
// A wrapping caption in the error colour.
QLabel* errorText(QWidget* window, QVBoxLayout* column, const QString& objectName);
// A masked secret input (makeSecretInput) in the column; no placeholder when `placeholder` is empty.
SecretTextField* secretInput(QWidget* window, QVBoxLayout* column, const QString& objectName, const QString& placeholder = {});

// The default button submits (Return in the input presses it: the prompt window passes Return
// to its default button while no button has the focus), Cancel cancels; `window` owns the connections.
void connectButtons(QWidget* window, const ButtonRow& buttons, std::function<void()> submit, std::function<void()> cancel);
void showButtons(const ButtonRow& buttons, bool primaryEnabled, bool cancelEnabled, bool showsProgress);
// Gives the input the keyboard on the next turn, once the window shows, so the person can paste at once.
void focusSoon(QLineEdit* input);

// One of a desk's (or the model's) state questions, asked while it lives (false once it is gone):
// a prompt's busy check.
template <class Owner>
std::function<bool()> whileModel(std::weak_ptr<Owner> owner, bool (Owner::*state)() const) {
    return [owner = std::move(owner), state] {
        auto held = owner.lock();
        return held && (held.get()->*state)();
    };
}
// Starts the submission on the next turn, so the click that asked has fully ended, and only if
// `canSubmit` still allows it then. Nothing when it does not allow it now, and nothing while
// `shown` (the masked input, when the prompt shows one) looks empty: what is sent is always what
// the person sees masked.
void submitSoon(QObject* context, std::function<bool()> canSubmit, std::function<void()> submit, const QLineEdit* shown = nullptr);
// The same over a desk's (or the model's) own question and submission, while it lives.
template <class Owner>
void submitSoon(QObject* context, const std::weak_ptr<Owner>& owner, bool (Owner::*canSubmit)() const,
                void (Owner::*submit)(std::function<void()>), const QLineEdit* shown = nullptr) {
    submitSoon(
        context, whileModel(owner, canSubmit),
        [owner, submit] {
            if (auto held = owner.lock()) (held.get()->*submit)({});
        },
        shown);
}
// For a prompt the app closes: the refusal its desk shows belonged to that request, so it is
// dismissed and does not greet the next prompt or the main window.
template <class Desk>
void dismissRefusal(const std::weak_ptr<Desk>& desk) {
    if (auto held = desk.lock(); held && held->errorMessage()) held->dismissErrorMessage();
}
// Hands what the person types into `input` to the desk as its value. A new value answers the
// refusal of the last one: the desk's error goes first.
template <class Desk>
void connectTypedValue(QLineEdit* input, QObject* context, std::weak_ptr<Desk> desk) {
    QObject::connect(input, &QLineEdit::textEdited, context, [desk = std::move(desk)](const QString& text) {
        auto held = desk.lock();
        if (!held) return;
        if (held->errorMessage()) held->dismissErrorMessage();
        held->setValue(secretBytes(text));
    });
}
// Whether the masked input shows no value while the person can see it.
bool looksEmpty(const QLineEdit* shown);
// Makes the masked input hold exactly `held` (the value a submission would send), wiping what it
// held before. A value the model gained without typing (a draft restored after a restart) shows
// as its mask; nothing changes while the two already agree, so typing keeps its cursor.
void mirror(QLineEdit& input, const SecretBytes& held);
// The model's error message on `line`, beside the value's field: shown while the model holds a
// message, hidden without one. A key prompt refuses what was typed there, and the person's eyes
// and keys are on that field.
void showError(QLabel& line, const std::optional<std::string>& message);
// Opens the alert for the app's error message once, and closes it when the message is gone;
// closing the alert runs `dismiss`.
void followAlert(QWidget* parent, QPointer<QMessageBox>& alert, const std::optional<std::string>& message, std::function<void()> dismiss);

}  // namespace vantle::PromptWidgets
