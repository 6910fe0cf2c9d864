#pragma once

// The test build's stand-in for the person at the agent prompt: a prompt host without windows
// whose agent prompt, once shown, is answered by the scripted prompt responder (TestHooks.h):
// "type <text>" fills every requested field and submits, "decline" cancels. Compiled only into
// the test build, so no release build can be driven without the person.

#if defined(VANTLE_TEST_HOOKS)

#include "Vantle/VaultModel/PromptHost.h"
#include "VantlePlatform/MainExecutor.h"

#include <memory>
#include <optional>
#include <string>

namespace vantle {

class VaultModel;

class ScriptedPromptHost final : public PromptHost, public std::enable_shared_from_this<ScriptedPromptHost> {
public:
    explicit ScriptedPromptHost(std::shared_ptr<MainExecutor> executor) : executor_(std::move(executor)) {}
    // The model the answers go to; held weakly (the model holds this host).
    void attach(std::weak_ptr<VaultModel> model) { model_ = std::move(model); }
    std::unique_ptr<PromptWindow> makePrompt(PromptKind kind, std::function<void()> onCancel) override;

private:
    friend class ScriptedPromptWindow;
    void answer();

    std::shared_ptr<MainExecutor> executor_;
    std::weak_ptr<VaultModel> model_;
    // The request last answered: a prompt shown again for it is not answered twice.
    std::optional<std::string> answeredRequest_;
};

}  // namespace vantle

#endif
