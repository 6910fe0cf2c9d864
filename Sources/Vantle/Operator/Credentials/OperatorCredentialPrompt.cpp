/*
 * Builds the prompt's texts from the active catalog credential and tells a close asked by the
 * person from one the model makes. The person's close only cancels the request and is refused;
 * close() then raises a flag that lets the window go.
 */
#include "Vantle/Operator/Credentials/OperatorCredentialPrompt.h"

namespace vantle {

namespace OperatorCredentialPromptText {

std::string windowTitle(const OperatorCredential& credential) { return std::string(windowTitlePrefix) + credential.name; }

std::string heading(const std::optional<OperatorCredential>& credential) {
    return credential ? credential->displayLabel : std::string("Operator credential");
}

std::optional<std::string> headerAction(const std::optional<OperatorCredential>& credential) {
    if (!credential) return std::nullopt;
    return "Store " + credential->name + " for " + credential->destination();
}

std::optional<std::string> consentNotice(const std::optional<OperatorCredential>& credential) {
    if (!credential) return std::nullopt;
    return credential->consentNotice;
}

}  // namespace OperatorCredentialPromptText

OperatorCredentialPromptController::OperatorCredentialPromptController(std::function<void()> onCancel, std::function<void()> closeWindow)
    : onCancel_(std::move(onCancel)), closeWindow_(std::move(closeWindow)) {}

bool OperatorCredentialPromptController::windowShouldClose() {
    if (isClosingProgrammatically_) return true;
    if (onCancel_) onCancel_();
    return false;
}

void OperatorCredentialPromptController::close() {
    // Raised before the window is closed, since the toolkit may ask windowShouldClose() during
    // that call: with the flag still false, it would cancel again and keep the window up. Nothing
    // lowers it, so later closes pass too.
    isClosingProgrammatically_ = true;
    if (closeWindow_) closeWindow_();
}

bool OperatorCredentialPromptController::submitIfReady(bool canSubmit, const std::function<void()>& submit) {
    if (!canSubmit) return false;
    submit();
    return true;
}

}  // namespace vantle
