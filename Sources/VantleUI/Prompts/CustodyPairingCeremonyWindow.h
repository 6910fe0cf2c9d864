#pragma once

// The custody pairing ceremony window: the model's phase, heading, explanation, six words and
// messages, a Close button that always works and one primary button. It decides nothing about the
// ceremony; what it shows is worked out by CustodyPairingCeremonyViewState, without pixels.
//
// Every way the window ends (Close, Escape, the title bar's close box, the ceremony completing)
// runs one finish step: the model is dismissed when it has not completed, and the owner is told
// once (its cancel action), which closes the window as the app.

#include "Vantle/Groups/CustodyPairingCeremonyModel.h"
#include "VantleUI/Prompts/ActionPromptWindow.h"
#include "VantleUI/Prompts/PromptWidgets.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QWidget;

namespace vantle {

struct CustodyPairingCeremonyViewState {
    std::string heading;
    std::string iconName;  // the phase's symbol
    std::string body;
    // The six words joined by two spaces, a middle dot and two spaces; nothing while there are none.
    std::optional<std::string> words;
    std::optional<std::string> status;
    std::optional<std::string> error;
    bool showsPrimary = false;
    std::string primaryLabel;
    bool primaryEnabled = false;
    bool showsProgress = false;
    bool closeEnabled = true;

    static CustodyPairingCeremonyViewState of(const CustodyPairingCeremonyModel& model);
    static std::string joinedWords(const std::vector<std::string>& words);
};

class CustodyPairingCeremonyWindow final : public ActionPromptWindow {
public:
    static constexpr int fixedWidth = 440;

    // `onClose` is the owner's notification, called at most once.
    CustodyPairingCeremonyWindow(std::shared_ptr<CustodyPairingCeremonyModel> model, std::function<void()> onClose);

    const std::shared_ptr<CustodyPairingCeremonyModel>& model() const { return model_; }
    void refresh();
    // The finish step; runs once.
    void finish();
    // The owner's own end of the window: no close notification, the model left as it is.
    void closeSilently();
    bool didFinish() const { return didFinish_; }

private:
    std::shared_ptr<CustodyPairingCeremonyModel> model_;
    std::function<void()> onClose_;
    bool didFinish_ = false;
    bool wasCompleted_ = false;
    QLabel* icon_ = nullptr;
    QLabel* heading_ = nullptr;
    QLabel* body_ = nullptr;
    QWidget* wordsBox_ = nullptr;
    QLabel* words_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* error_ = nullptr;
    PromptWidgets::ButtonRow buttons_{};
};

}  // namespace vantle
