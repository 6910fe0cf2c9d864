/*
 * Turns a desk's pending secret request into a window, and the person's choice back into a call of
 * the answer function. A refresh takes a snapshot of the desk, derives a plain view from it and
 * writes that view into the widgets. Typing runs the other way: the edited text goes into the desk
 * first, and the refresh that follows mirrors it back. Entered and declined answers both pass
 * through start, whose answering_ flag blocks a second one until the finished callback clears it.
 * The window holds the desk weakly, so its handlers lock it before use.
 */
#include "VantleUI/Prompts/PeerSecretEntryPrompt.h"

#include "Vantle/Intake/ActionItems.h"
#include "Vantle/Intake/PeerSecretEntryDesk.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantleUI/Prompts/ElidedLabel.h"
#include "VantleUI/Prompts/RequestOriginHeader.h"
#include "VantleUI/Shell/ShellEvents.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace vantle {

namespace {

// A whole style sheet declaration, not a bare colour, so refresh can hand it to setStyleSheet as
// it is.
constexpr const char* warningColour = "color: #b45309;";

// Returns a reference: the fallback is static so that it outlives the call, and the other branch
// points into the caller's request, which must outlive the result.
const std::string& requesterName(const std::optional<PeerSecretEntryRequest>& request) {
    static const std::string fallback = "the requester";
    return request ? request->requesterDisplayName : fallback;
}

}  // namespace

// The in-flight flag is passed in because it belongs to the window; the other fields are read from
// the desk.
PeerSecretEntryPromptState PeerSecretEntryPromptState::of(const PeerSecretEntryDesk& desk, bool answerInFlight) {
    PeerSecretEntryPromptState state;
    state.request = desk.request();
    state.requesterConfirmedInPerson = desk.requesterConfirmed();
    state.promptError = desk.promptError();
    state.isBusy = desk.appIsBusy();
    state.canSubmit = desk.canSubmit();
    state.answerInFlight = answerInFlight;
    return state;
}

std::string PeerSecretEntryPromptPresentation::windowTitle(const std::optional<PeerSecretEntryRequest>& request) {
    const std::string project = request ? request->project : std::string("Project");
    // The test of the optional comes first, so isReplacement isn't called without a request and
    // the title falls back to the "Secret Request" form.
    const bool replacing = request && request->isReplacement();
    return project + " \u2014 " + (replacing ? "Secret Replacement" : "Secret Request");
}

// Takes the key's name from peerDisplayKey, as the key line does, so the header's sentence and the
// line under it name the key alike.
std::string PeerSecretEntryPromptPresentation::actionLine(const PeerSecretEntryRequest& request) {
    const std::string key = ActionItems::peerDisplayKey(request);
    if (request.isReplacement()) {
        return request.requesterDisplayName + " asks you to replace " + key + " in " + request.project + " production secret";
    }
    return request.requesterDisplayName + " asks you to enter " + key + " for " + request.project + " production secret";
}

std::string PeerSecretEntryPromptPresentation::deadlineLine(BridgeDate deadline) { return PromptWidgets::respondByLine(deadline); }

// The time comes in as an argument, so the same state and time can be tried again. Without a
// request the header, replace line, confirmation and deadline stay absent, while the key line,
// consent and placeholder fall back to general words.
PeerSecretEntryPromptPresentation PeerSecretEntryPromptPresentation::of(const PeerSecretEntryPromptState& state, BridgeDate now) {
    PeerSecretEntryPromptPresentation view;
    const auto& request = state.request;
    const bool replacing = request && request->isReplacement();
    if (request) {
        const auto& origin = request->origin;
        // The origin may be missing as a whole; its four fields are then passed as absent, while
        // the requester, reason and id come from the request itself.
        view.header = RequestOriginRenderer::display(origin ? origin->harness : std::nullopt, origin ? origin->model : std::nullopt,
                                                     origin ? origin->project : std::nullopt, request->requester, request->reason,
                                                     origin ? origin->sessionId : std::nullopt, request->id, actionLine(*request),
                                                     request->createdAt, now);
        view.keyLine = ActionItems::peerDisplayKey(*request);
        // The dereference relies on a replacement request carrying an expected key ID.
        if (replacing) view.replaceLine = "Replace existing value \u00B7 current key ID " + *request->expectedKeyId;
        view.deadline = request->respondBy();
        // Joining a group by invite proves nothing about who holds a device: its ticket crosses
        // the relay unauthenticated. Only custody pairing's six words were compared in person.
        if (state.requesterConfirmedInPerson) {
            view.confirmation = request->requesterDisplayName + "\u2019s device was confirmed in person with the six words.";
        } else {
            view.confirmation = request->requesterDisplayName +
                                "\u2019s device was not confirmed in person with the six words. Enter the value only if you are sure " +
                                request->requesterDisplayName + " asked for it.";
            // Set in this branch alone, so a confirmed device's line keeps the secondary look in
            // refresh.
            view.confirmationIsWarning = true;
        }
    } else {
        view.keyLine = "Secret";
    }
    view.consent = "Sealed to " + requesterName(request) + "'s Vantle and stored in " +
                   (request ? request->project : std::string("the project")) + "'s production secrets. Nobody sees the value.";
    view.placeholder = replacing ? "Paste replacement value" : "Paste value";
    view.primaryTitle = replacing ? "Replace" : "Continue";
    view.error = state.promptError;
    // Example: with canSubmit true and an answer in flight, both buttons are off and progress
    // shows. For the primary button refresh adds one more condition, an input that isn't empty.
    view.primaryEnabled = state.canSubmit && !state.isBusy && !state.answerInFlight;
    // Doesn't depend on canSubmit, so a person who has typed nothing can still decline.
    view.declineEnabled = !state.isBusy && !state.answerInFlight;
    view.showsProgress = state.isBusy || state.answerInFlight;
    return view;
}

// A null desk is accepted: the title takes its form without a request and refresh returns early.
// The cancel action must not run before construction ends, because start reads members that are
// initialised after the base.
PeerSecretEntryPromptWindow::PeerSecretEntryPromptWindow(std::shared_ptr<PeerSecretEntryDesk> desk, ShellEvents& events, Answer answer)
    : ActionPromptWindow(QString::fromStdString(PeerSecretEntryPromptPresentation::windowTitle(desk ? desk->request() : std::nullopt)),
                         [this] { start(PeerSecretEntryOutcome::declined); }),
      desk_(desk), answer_(std::move(answer)) {
    setObjectName("peer-secret-entry-prompt");
    // The close button, Escape and Decline all pass through the base's cancel, which this refuses
    // while an answer is out or the app is busy.
    setBusy([this] {
        // Tested before the lock, so an answer in flight keeps the window busy even if the desk
        // has gone meanwhile.
        if (answering_) return true;
        auto held = desk_.lock();
        return held && held->appIsBusy();
    });
    auto* column = PromptWidgets::column(this, 10, 400);
    const auto heading = PromptWidgets::heading(this, column, "peer-secret-entry-key");
    header_ = heading.header;
    key_ = heading.subject;

    replace_ = PromptWidgets::label(this, "peer-secret-entry-replace");
    replace_->setFont(PromptWidgets::monospaced(PromptWidgets::caption(font()), QFont::Normal));
    PromptWidgets::setSecondary(replace_);
    column->addWidget(replace_);

    consent_ = PromptWidgets::notice(this, column, "peer-secret-entry-consent");
    deadline_ = PromptWidgets::notice(this, column, "peer-secret-entry-deadline");

    confirmation_ = PromptWidgets::label(this, "peer-secret-entry-confirmation");
    confirmation_->setFont(PromptWidgets::caption(font()));
    confirmation_->setWordWrap(true);
    column->addWidget(confirmation_);

    input_ = PromptWidgets::secretInput(this, column, "peer-secret-entry-input");

    error_ = PromptWidgets::errorText(this, column, "peer-secret-entry-error");

    buttons_ = PromptWidgets::buttonRow(this, "Decline", "Continue", "peer-secret-entry-decline", "peer-secret-entry-submit");
    column->addLayout(buttons_.row);

    // textEdited isn't emitted for text set by code, so mirroring in refresh doesn't come back
    // here. The desk must get the value before the refresh, which would otherwise put the old text
    // back.
    QObject::connect(input_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (auto held = desk_.lock()) held->setValue(PromptWidgets::secretBytes(text));
        refresh();
    });
    PromptWidgets::connectButtons(
        this, buttons_, [this] { submitIfReady(); }, [this] { requestCancel(); });
    QObject::connect(&events, &ShellEvents::vaultChanged, this, [this] { refresh(); });
    // Must follow the creation of the widgets, since refresh writes through their pointers without
    // checking them.
    refresh();
    PromptWidgets::focusSoon(input_);
}

// Wiped here because a virtual call from the base's destructor would no longer reach this class's
// override.
PeerSecretEntryPromptWindow::~PeerSecretEntryPromptWindow() { wipeSecretInput(); }

void PeerSecretEntryPromptWindow::wipeSecretInput() {
    if (input_) PromptWidgets::wipe(*input_);
}

// Checks the conditions itself instead of relying on the button's state, as the desk may have
// changed since the last refresh.
void PeerSecretEntryPromptWindow::submitIfReady() {
    auto held = desk_.lock();
    if (!held || answering_ || !held->canSubmit() || PromptWidgets::looksEmpty(input_)) return;
    start(PeerSecretEntryOutcome::entered);
}

void PeerSecretEntryPromptWindow::start(PeerSecretEntryOutcome outcome) {
    // Escape after Continue ends here while the first answer is out. An empty answer function is
    // refused before the flag is set, as calling it would throw.
    if (answering_ || !answer_) return;
    // In flight from this moment: the answer itself starts on the next turn, once the click or
    // key press that asked has fully ended, and may first ask for the device owner's password.
    answering_ = true;
    refresh();
    // The answer function may keep the callback longer than the window lives; the pointer is null
    // by then and the callback does nothing.
    QPointer<PeerSecretEntryPromptWindow> self(this);
    auto finished = [self] {
        if (!self) return;
        self->answering_ = false;
        self->refresh();
    };
    // With the window as context, Qt drops the call if the window is destroyed first, so the
    // lambda may use this directly.
    QTimer::singleShot(0, this, [this, outcome, finished] {
        auto held = desk_.lock();
        // Checked again because a turn of the event loop has passed. If canSubmit has become false
        // meanwhile, an entered answer is dropped, while a decline needs just the desk.
        const bool stillAllowed = held && (outcome == PeerSecretEntryOutcome::declined || held->canSubmit());
        // This path has to call finished too, or answering_ would stay true and block later
        // answers.
        if (!stillAllowed) return finished();
        answer_(outcome, finished);
    });
}

// Works from a new snapshot, so it can be repeated freely. Once the desk is gone the window keeps
// what it last showed.
void PeerSecretEntryPromptWindow::refresh() {
    auto desk = desk_.lock();
    if (!desk) return;
    const auto view = PeerSecretEntryPromptPresentation::of(PeerSecretEntryPromptState::of(*desk, answering_), Clock::system().now());
    header_->showDisplay(view.header);
    key_->setText(QString::fromStdString(view.keyLine));
    replace_->setVisible(view.replaceLine.has_value());
    replace_->setText(QString::fromStdString(view.replaceLine.value_or("")));
    consent_->setText(QString::fromStdString(view.consent));
    deadline_->setVisible(view.deadline.has_value());
    deadline_->setText(view.deadline ? QString::fromStdString(PeerSecretEntryPromptPresentation::deadlineLine(*view.deadline)) : QString());
    confirmation_->setVisible(view.confirmation.has_value());
    confirmation_->setText(QString::fromStdString(view.confirmation.value_or("")));
    // An empty style sheet drops an earlier warning colour before the secondary look is applied.
    confirmation_->setStyleSheet(view.confirmationIsWarning ? warningColour : "");
    if (!view.confirmationIsWarning) PromptWidgets::setSecondary(confirmation_);
    input_->setPlaceholderText(QString::fromStdString(view.placeholder));
    // Read out as what it fills, never as what it holds.
    input_->setAccessibleName(QString::fromStdString("Value for " + view.keyLine));
    // Typing during an answer would change the desk's value, so the input is locked for as long as
    // progress shows.
    input_->setReadOnly(view.showsProgress);
    // The input shows what an entered answer would send, masked.
    PromptWidgets::mirror(*input_, desk->value());
    PromptWidgets::showError(*error_, view.error);
    buttons_.primary->setText(QString::fromStdString(view.primaryTitle));
    // looksEmpty must be read after the mirroring above, which can change the input's text.
    PromptWidgets::showButtons(buttons_, view.primaryEnabled && !PromptWidgets::looksEmpty(input_), view.declineEnabled,
                               view.showsProgress);
    // Comes last because the texts and visibility set above decide how much room the content
    // needs.
    fitContentWhileShown();
}

}  // namespace vantle
