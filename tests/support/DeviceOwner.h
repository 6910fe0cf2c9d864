#pragma once

// The device owner at the authentication dialog, scripted: each check takes the next answer
// (true authenticates, false refuses; none left refuses) and records the reason it was shown and
// how often a waiting check was withdrawn.

#include "VantlePlatform/Session/DeviceAuthenticationEvaluating.h"

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantle::testing {

class ScriptedDeviceOwner final : public DeviceAuthenticationEvaluating {
public:
    void evaluateDeviceOwner(const std::string& reason) override {
        reasons.push_back(reason);
        const bool allow = approvesAll || (!answers.empty() && answers.front());
        if (!answers.empty()) answers.pop_front();
        if (!allow) throw std::runtime_error("Device authentication did not complete");
    }
    void withdraw() noexcept override { ++withdrawals; }
    std::deque<bool> answers;
    int withdrawals = 0;
    bool approvesAll = false;
    std::vector<std::string> reasons;
};

}  // namespace vantle::testing
