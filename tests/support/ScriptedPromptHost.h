#pragma once

// The stand-in for the person at the agent prompt: a prompt host without windows whose agent
// prompt, once shown, is answered by the scripted prompt responder (TestHooks.h): "type <text>"
// fills every requested field and submits, "decline" cancels. It lives with the tests, so no
// product build can be driven without the person.

#if defined(VANTLE_TEST_HOOKS)

#include "Vantle/Intake/PromptHost.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantlePlatform/Process/MainExecutor.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <memory>
#include <optional>
#include <string>

namespace vantle::testing {

class ScriptedPromptHost final : public PromptHost, public std::enable_shared_from_this<ScriptedPromptHost> {
public:
    explicit ScriptedPromptHost(std::shared_ptr<MainExecutor> executor) : executor_(std::move(executor)) {}
    // The model the answers go to; held weakly (the model holds this host).
    void attach(std::weak_ptr<VaultModel> model) { model_ = std::move(model); }

    std::unique_ptr<PromptWindow> makePrompt(PromptKind kind, std::function<void()>) override {
        return std::make_unique<Window>(weak_from_this(), kind);
    }

private:
    class Window final : public PromptWindow {
    public:
        Window(std::weak_ptr<ScriptedPromptHost> host, PromptKind kind) : host_(std::move(host)), kind_(kind) {}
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

    void answer() {
        auto model = model_.lock();
        if (!model || !model->secretIntakeDesk()->request() || answeredRequest_ == model->secretIntakeDesk()->request()->id) return;
        std::optional<std::string> line = TestHooks::scriptedPromptResponse();
        if (!line) return;
        answeredRequest_ = model->secretIntakeDesk()->request()->id;
        if (*line == "decline") return model->secretIntakeDesk()->cancel();
        if (line->rfind("type ", 0) != 0) return;
        std::string text = line->substr(5);
        wipeBytes(*line);
        for (const SecretCatalogField& field : model->secretIntakeDesk()->selectedFields()) {
            model->secretIntakeDesk()->setValue(SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), field);
        }
        wipeBytes(text);
        model->secretIntakeDesk()->submit();
    }

    std::shared_ptr<MainExecutor> executor_;
    std::weak_ptr<VaultModel> model_;
    // The request last answered: a prompt shown again for it is not answered twice.
    std::optional<std::string> answeredRequest_;
};

}  // namespace vantle::testing

#endif
