#pragma once

// The headless side of the operator credential prompt: the texts it shows and the decisions its
// window makes, kept apart from the toolkit so the window stays a thin view. The prompt only shows
// the vault model's state (the entered value, the busy flag, the error) and forwards the person's
// actions; storing and answering the agent are the model's.

#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

namespace OperatorCredentialPromptText {

inline constexpr std::string_view placeholder = "Paste credential";
inline constexpr std::string_view cancelTitle = "Cancel";
inline constexpr std::string_view continueTitle = "Continue";
inline constexpr std::string_view alertTitle = "Vantle";
inline constexpr std::string_view labelIdentifier = "operator-credential-label";
inline constexpr std::string_view consentIdentifier = "operator-credential-consent";
inline constexpr std::string_view inputIdentifier = "operator-credential-input";

// "Operator Credential — <name>": the window names the catalog name.
inline constexpr std::string_view windowTitlePrefix = "Operator Credential \u2014 ";
std::string windowTitle(const OperatorCredential& credential);
// The heading names the display label; "Operator credential" when no credential is active.
std::string heading(const std::optional<OperatorCredential>& credential);
// The origin header's action, "Store <name> for <destination label, else display label>";
// nothing when no credential is active.
std::optional<std::string> headerAction(const std::optional<OperatorCredential>& credential);
// The catalog's consent notice; nothing when no credential is active.
std::optional<std::string> consentNotice(const std::optional<OperatorCredential>& credential);

}  // namespace OperatorCredentialPromptText

// The window's decisions. Closing by the title bar always cancels the request and leaves the
// window up until the model ends the request and closes it; a close by the model is let through
// without cancelling a second time.
class OperatorCredentialPromptController {
public:
    // onCancel: the model's cancel of the request. closeWindow: the toolkit's close of the window.
    OperatorCredentialPromptController(std::function<void()> onCancel, std::function<void()> closeWindow);

    // The close asked by the person: false, after cancelling, unless the model is closing it.
    bool windowShouldClose();
    // The model's close when the request has ended.
    void close();
    bool isClosingProgrammatically() const noexcept { return isClosingProgrammatically_; }

    // Continue and Return in the field: submits only when the model allows it; true when it did.
    static bool submitIfReady(bool canSubmit, const std::function<void()>& submit);

private:
    std::function<void()> onCancel_;
    std::function<void()> closeWindow_;
    bool isClosingProgrammatically_ = false;
};

}  // namespace vantle
