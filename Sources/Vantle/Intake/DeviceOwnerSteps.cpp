/*
 * Keeps the steps still asking, filed by prompt, so that several checks of one prompt can end
 * singly or be withdrawn together.
 */
#include "Vantle/Intake/DeviceOwnerSteps.h"

#include <vector>

namespace vantle {

DeviceOwnerSteps::~DeviceOwnerSteps() {
    for (auto& [prompt, step] : asking_) step->withdraw();
}

std::shared_ptr<DeviceOwnerStep> DeviceOwnerSteps::begin(PromptKind prompt) {
    auto step = std::make_shared<DeviceOwnerStep>();
    asking_.emplace(prompt, step);
    return step;
}

// Matches the step by pointer, so other checks of the same prompt keep asking; a step that
// withdraw() has already taken out is not found, and the call does nothing.
void DeviceOwnerSteps::end(PromptKind prompt, const std::shared_ptr<DeviceOwnerStep>& step) {
    auto [from, to] = asking_.equal_range(prompt);
    for (auto at = from; at != to; ++at)
        if (at->second == step) return void(asking_.erase(at));
}

void DeviceOwnerSteps::withdraw(PromptKind prompt) {
    // Taken out first: a check answered in place (no main queue) ends its step during the withdrawal.
    std::vector<std::shared_ptr<DeviceOwnerStep>> going;
    auto [from, to] = asking_.equal_range(prompt);
    for (auto at = from; at != to; ++at) going.push_back(at->second);
    asking_.erase(prompt);
    for (const auto& step : going) step->withdraw();
}

bool DeviceOwnerSteps::asks(PromptKind prompt) const { return asking_.count(prompt) != 0; }

}  // namespace vantle
