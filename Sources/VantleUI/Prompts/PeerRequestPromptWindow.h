#pragma once

// The frame of a prompt in which a peer device of one of the person's groups asks for an
// answer: the icon beside the headline of who asks, the reason, what the prompt says of the
// request, the app's error, Decline and Approve with the busy indicator between. Decline,
// Escape and the close box decline (the prompt's cancel); Approve runs the prompt's approval.
// Every widget is named after the prompt: "<name>-headline", "-reason", "-error", "-decline",
// "-approve", and the window "<name>-prompt".
//
// A prompt built on it adds its own lines between the reason and the error, then calls
// finish(); its refresh shows its own lines and hands the shared part of its presentation
// (headline, reason, error, showsProgress) to show().

#include "VantleUI/Prompts/ActionPromptWindow.h"

#include <QString>
#include <QStyle>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace vantle {

class ElidedLabel;

// What a peer request prompt reads of its desk, at one moment.
template <class Request>
struct PeerRequestPromptState {
    std::optional<Request> request;
    std::optional<std::string> promptError;
    bool isBusy = false;

    // The desk's request, error and busy state (`isBusy` is the desk's own question); empty once
    // the desk is gone. The question may be declared by a base of the desk.
    template <class Desk, class Asked>
    requires std::is_base_of_v<Asked, Desk>
    static PeerRequestPromptState of(const std::weak_ptr<Desk>& desk, bool (Asked::*isBusy)() const) {
        PeerRequestPromptState state;
        if (auto held = desk.lock()) {
            state.request = held->request();
            state.promptError = held->promptError();
            state.isBusy = (held.get()->*isBusy)();
        }
        return state;
    }
};

// What every peer request prompt shows in the frame: who asks, why, the app's error and whether an
// answer is under way. A prompt's presentation adds its own lines to these.
struct PeerRequestPromptPresentation {
    std::string headline;
    std::optional<std::string> reason;  // absent when empty; cut to PromptWidgets::reasonDisplayLimit
    std::optional<std::string> error;
    bool showsProgress = false;

    // `headlineText`, and the reason, error and busy state of `state`.
    template <class Request>
    void setShared(const PeerRequestPromptState<Request>& state, std::string headlineText) {
        setShared(std::move(headlineText), state.request ? &state.request->reason : nullptr, state.promptError, state.isBusy);
    }
    void setShared(std::string headlineText, const std::string* requestReason, const std::optional<std::string>& promptError, bool isBusy);
};

class PeerRequestPromptWindow : public ActionPromptWindow {
protected:
    // A window `width` px wide whose headline stands beside `icon`.
    PeerRequestPromptWindow(const QString& title, std::function<void()> onCancel, const QString& name, int width,
                            QStyle::StandardPixmap icon);

    // The error line under the prompt's own lines, then Decline and Approve; Approve runs `approve`
    // when there is one and does nothing otherwise.
    void finish(std::function<void()> approve);

    void show(const PeerRequestPromptPresentation& view);

    QVBoxLayout* column() const { return column_; }
    QString widgetName(const char* part) const { return name_ + "-" + part; }

private:
    QString name_;
    QVBoxLayout* column_ = nullptr;
    ElidedLabel* headline_ = nullptr;
    QLabel* reason_ = nullptr;
    QLabel* error_ = nullptr;
    QProgressBar* progress_ = nullptr;
};

}  // namespace vantle
