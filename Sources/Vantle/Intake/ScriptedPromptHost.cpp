/*
 * Answers the agent prompt from a script: showing the window posts a task, and that task reads one
 * scripted line and cancels, or fills the fields and submits. The window, the host and the posted
 * task refer to each other and to the model weakly, so a late answer finds nothing to act on.
 */
#include "Vantle/Intake/ScriptedPromptHost.h"

#if defined(VANTLE_TEST_HOOKS)

#include "Vantle/VaultModel/VaultModel.h"
#include "VantlePlatform/SecretBytes.h"
#include "VantlePlatform/TestHooks.h"

namespace vantle {

class ScriptedPromptWindow final : public PromptWindow {
public:
    ScriptedPromptWindow(std::weak_ptr<ScriptedPromptHost> host, PromptKind kind) : host_(std::move(host)), kind_(kind) {}
    void show() override {
        visible_ = true;
        if (kind_ != PromptKind::agentSecret) return;
        auto host = host_.lock();
        if (!host) return;
        // Answered on a later turn of the main thread, as a person would: never inside the
        // activation that shows the prompt.
        std::weak_ptr<ScriptedPromptHost> weak = host;
        host->executor_->post([weak] {
            if (auto self = weak.lock()) self->answer();
        });
    }
    void closeProgrammatically() override { visible_ = false; }
    bool isVisible() const override { return visible_; }

private:
    std::weak_ptr<ScriptedPromptHost> host_;
    PromptKind kind_;
    bool visible_ = false;
};

std::unique_ptr<PromptWindow> ScriptedPromptHost::makePrompt(PromptKind kind, std::function<void()>) {
    return std::make_unique<ScriptedPromptWindow>(weak_from_this(), kind);
}

void ScriptedPromptHost::answer() {
    auto model = model_.lock();
    if (!model || !model->agentRequest() || answeredRequest_ == model->agentRequest()->id) return;
    std::optional<std::string> line = TestHooks::scriptedPromptResponse();
    if (!line) return;
    // Noted once a line is taken, so showing the same request again reads no second line. Without
    // a line the request stays open to a later show.
    answeredRequest_ = model->agentRequest()->id;
    if (*line == "decline") return model->cancelAgentRequest();
    if (line->rfind("type ", 0) != 0) return;
    // Skips the five characters of the prefix: "type abc" gives "abc", which goes into each
    // selected field.
    std::string text = line->substr(5);
    wipeBytes(*line);
    for (const SecretCatalogField& field : model->selectedFields()) {
        model->setValue(SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), field);
    }
    wipeBytes(text);
    model->submit();
}

}  // namespace vantle

#endif
