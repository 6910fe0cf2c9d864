/*
 * Gives the host without windows a prompt whose show and close do nothing, and drops the cancel
 * action.
 */
#include "Vantle/Intake/PromptHost.h"

namespace vantle {

namespace {
class HiddenPrompt final : public PromptWindow {
public:
    void show() override {}
    void closeProgrammatically() override {}
};
}  // namespace

std::unique_ptr<PromptWindow> NoPromptHost::makePrompt(PromptKind, std::function<void()>) { return std::make_unique<HiddenPrompt>(); }

}  // namespace vantle
