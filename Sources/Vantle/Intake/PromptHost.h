#pragma once

// How the headless model shows prompt windows. The Qt views implement the host; the model keeps
// one window per kind of request, shows it again when asked and closes it itself when the request
// ends. A close by the person never closes the window: the host runs the cancel action instead,
// and the request's own operation decides.

#include "VantleDocuments/EnumNames.h"

#include <array>
#include <functional>
#include <memory>
#include <string_view>

namespace vantle {

enum class PromptKind {
    agentSecret,
    operatorCredential,
    bulkHandoff,
    authRequest,
    accessRequest,
    peerSecretEntry,
    custodyPairing,
    projectKey,
    projectKeyPlan,
    credentialPlan,
    generatedSecret,
};

constexpr auto enumNames(PromptKind) {
    return std::to_array<EnumName<PromptKind>>({
        {PromptKind::agentSecret, "agentSecret"},
        {PromptKind::operatorCredential, "operatorCredential"},
        {PromptKind::bulkHandoff, "bulkHandoff"},
        {PromptKind::authRequest, "authRequest"},
        {PromptKind::accessRequest, "accessRequest"},
        {PromptKind::peerSecretEntry, "peerSecretEntry"},
        {PromptKind::custodyPairing, "custodyPairing"},
        {PromptKind::projectKey, "projectKey"},
        {PromptKind::projectKeyPlan, "projectKeyPlan"},
        {PromptKind::credentialPlan, "credentialPlan"},
        {PromptKind::generatedSecret, "generatedSecret"},
    });
}

class PromptWindow {
public:
    virtual ~PromptWindow() = default;
    // Brings the window forward, opening it the first time.
    virtual void show() = 0;
    // Closes the window as the app: marks the close as programmatic, so no cancel action runs.
    virtual void closeProgrammatically() = 0;
    // Whether the window is on screen. The intake poll shows a prompt again only when it is not,
    // so an open prompt is never raised or moved by a tick; a host that cannot tell says true.
    virtual bool isVisible() const { return true; }
};

class PromptHost {
public:
    virtual ~PromptHost() = default;
    // Builds the window of one prompt; `onCancel` runs on the main thread when the person closes it.
    virtual std::unique_ptr<PromptWindow> makePrompt(PromptKind kind, std::function<void()> onCancel) = 0;
};

// A host with no windows: lanes and tests that show nothing.
class NoPromptHost final : public PromptHost {
public:
    std::unique_ptr<PromptWindow> makePrompt(PromptKind kind, std::function<void()> onCancel) override;
};

}  // namespace vantle
