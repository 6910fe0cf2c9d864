#pragma once

// The steps of the app's prompts that ask the device owner. A check asked from a prompt is for
// that prompt's step, and the step goes when the prompt does: the model closes a prompt when its
// request ends (answered, cancelled, expired, its requester gone), and every step still asking
// goes with the model (the app quits). A withdrawn step's check stops asking at once
// (DeviceOwnerStep) and answers its holder as cancelled. Main thread only.

#include "Vantle/Intake/PromptHost.h"
#include "VantlePlatform/Session/DeviceOwnerStep.h"

#include <map>
#include <memory>

namespace vantle {

class DeviceOwnerSteps {
public:
    DeviceOwnerSteps() = default;
    DeviceOwnerSteps(const DeviceOwnerSteps&) = delete;
    DeviceOwnerSteps& operator=(const DeviceOwnerSteps&) = delete;
    ~DeviceOwnerSteps();

    // A step for a check asked from `prompt`, asking until end() or the prompt's withdraw().
    std::shared_ptr<DeviceOwnerStep> begin(PromptKind prompt);
    // The check of `step` answered.
    void end(PromptKind prompt, const std::shared_ptr<DeviceOwnerStep>& step);
    // The prompt went: every check asked from it stops asking.
    void withdraw(PromptKind prompt);
    // Whether a check asked from `prompt` still waits for the device owner.
    bool asks(PromptKind prompt) const;

private:
    std::multimap<PromptKind, std::shared_ptr<DeviceOwnerStep>> asking_;
};

}  // namespace vantle
