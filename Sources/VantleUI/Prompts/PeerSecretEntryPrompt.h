#pragma once

// The prompt in which the person types a secret that a peer device of one of their groups asked
// for: where the request came from, which field of which project, where the value will go,
// whether the asking device was confirmed in person, the answer deadline, one masked input,
// Decline and Continue (Replace for a replacement).
//
// Everything it shows is its desk's (PeerSecretEntryDesk): the pending request, the typed value
// (held only as wiping bytes in the desk), the error of the last answer and the busy state. Every
// answer goes through one answer function, the desk's respond; the prompt never passes the
// value. Decline, Escape and the window's close button all decline, and the window stays open
// until the desk clears the prompt.
//
// While an answer is in flight, from the moment it is asked (the device-owner check included)
// until it returns, nothing starts another: a decline then would contradict an entered value
// that may already be on its way to the asker. After a failed answer everything works again.
//
// PeerSecretEntryPromptPresentation holds what the window shows, tested without pixels.

#include "VantleDocuments/RequestOriginRenderer.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRelayProtocol/PeerSecretEntryReply.h"
#include "VantleRelayProtocol/PeerSecretEntryRequest.h"
#include "VantleUI/Prompts/ActionPromptWindow.h"
#include "VantleUI/Prompts/PromptWidgets.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;

namespace vantle {

class ElidedLabel;
class RequestOriginHeader;
class ShellEvents;
class PeerSecretEntryDesk;

// What the prompt reads of its desk, at one moment.
struct PeerSecretEntryPromptState {
    std::optional<PeerSecretEntryRequest> request;
    bool requesterConfirmedInPerson = false;
    std::optional<std::string> promptError;
    bool isBusy = false;
    bool canSubmit = false;
    // An answer asked by this prompt has not returned yet.
    bool answerInFlight = false;

    static PeerSecretEntryPromptState of(const PeerSecretEntryDesk& desk, bool answerInFlight);
};

struct PeerSecretEntryPromptPresentation {
    std::optional<RequestOriginDisplay> header;  // only while a request is pending
    std::string keyLine;                         // the display key, or "Secret"
    std::optional<std::string> replaceLine;      // "Replace existing value · current key ID <id>"
    std::string consent;
    // Whether the asking device was confirmed in person; absent without a request.
    std::optional<std::string> confirmation;
    bool confirmationIsWarning = false;
    std::optional<BridgeDate> deadline;  // createdAt + 48 h
    std::string placeholder;
    std::string primaryTitle;
    std::optional<std::string> error;
    bool primaryEnabled = false;
    bool declineEnabled = true;
    bool showsProgress = false;

    static PeerSecretEntryPromptPresentation of(const PeerSecretEntryPromptState& state, BridgeDate now);
    // "<project> — Secret Request" or "— Secret Replacement"; "Project — Secret Request" without a request.
    static std::string windowTitle(const std::optional<PeerSecretEntryRequest>& request);
    // "<name> asks you to enter <key> for <project> production secret", or "… replace … in …".
    static std::string actionLine(const PeerSecretEntryRequest& request);
    // "Respond by <date>.", as every prompt writes a deadline (PromptWidgets::respondByLine).
    static std::string deadlineLine(BridgeDate deadline);
};

class PeerSecretEntryPromptWindow final : public ActionPromptWindow {
public:
    // Asks the desk for an answer; `done` runs on the main thread once the answer has returned.
    using Answer = std::function<void(PeerSecretEntryOutcome outcome, std::function<void()> done)>;

    // The title is fixed here, from the request pending now.
    PeerSecretEntryPromptWindow(std::shared_ptr<PeerSecretEntryDesk> desk, ShellEvents& events, Answer answer);
    ~PeerSecretEntryPromptWindow() override;

    // Continue, Replace and Return: an entered answer when the desk's gate allows it, else nothing.
    void submitIfReady();
    bool isAnswering() const { return answering_; }

protected:
    void wipeSecretInput() override;

private:
    void start(PeerSecretEntryOutcome outcome);
    void refresh();

    std::weak_ptr<PeerSecretEntryDesk> desk_;
    Answer answer_;
    bool answering_ = false;
    RequestOriginHeader* header_ = nullptr;
    ElidedLabel* key_ = nullptr;
    QLabel* replace_ = nullptr;
    QLabel* consent_ = nullptr;
    QLabel* confirmation_ = nullptr;
    QLabel* deadline_ = nullptr;
    QLineEdit* input_ = nullptr;
    QLabel* error_ = nullptr;
    PromptWidgets::ButtonRow buttons_{};
};

}  // namespace vantle
