#pragma once

// The device owner at the authentication dialog, scripted: each check takes the next answer
// (true authenticates, false refuses; none left refuses) and records the reason it was shown and
// the step it was asked for. A check for a withdrawn step is cancelled, as the desktop's is.

#include "VantlePlatform/Session/DeviceAuthenticationEvaluating.h"
#include "VantlePlatform/Session/DeviceOwnerStep.h"
#include "VantlePlatform/Session/PamAuthentication.h"

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantle::testing {

class ScriptedDeviceOwner final : public DeviceAuthenticationEvaluating {
public:
    void evaluateDeviceOwner(const std::string& reason) override {
        reasons.push_back(reason);
        steps.push_back(DeviceOwnerStep::current());
        if (steps.back() && steps.back()->withdrawn()) throw PamError::userCancel();
        const bool allow = approvesAll || (!answers.empty() && answers.front());
        if (!answers.empty()) answers.pop_front();
        if (!allow) throw std::runtime_error("Device authentication did not complete");
    }
    std::deque<bool> answers;
    std::vector<std::shared_ptr<DeviceOwnerStep>> steps;
    bool approvesAll = false;
    std::vector<std::string> reasons;
};

}  // namespace vantle::testing
