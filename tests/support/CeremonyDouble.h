#pragma once

// A custody pairing ceremony without a relay: it answers at once when started and counts the
// starts an agent asked for.

#include "Vantle/Intake/PendingRequests.h"

#include <functional>
#include <optional>
#include <string>

namespace vantle::testing {

class FakeCeremony final : public CustodyPairingCeremonyModelling {
public:
    explicit FakeCeremony(std::string project) : project_(std::move(project)) {}
    const std::string& project() const override { return project_; }
    std::optional<std::string> groupDisplayName() const override { return group; }
    bool completed() const override { return done; }
    void bootstrap(std::function<void()> finished) override {
        ++bootstraps;
        if (answersAtOnce)
            finished();
        else
            pending = std::move(finished);
    }
    void beginFromAgent(std::function<void()> finished) override {
        ++agentStarts;
        if (answersAtOnce)
            finished();
        else
            pending = std::move(finished);
    }
    std::optional<std::string> group;
    bool done = false;
    int agentStarts = 0;
    int bootstraps = 0;
    // A ceremony whose state loads later keeps its callback here until the test calls it.
    bool answersAtOnce = true;
    std::function<void()> pending;

private:
    std::string project_;
};

}  // namespace vantle::testing
