#pragma once

// What only the tunnel daemon can measure for the health report while grants are live: whether a
// reverse tunnel of a live grant runs, whether the embedded server answers with an SSH banner, and
// whether a sleep inhibitor keeps the computer awake. The daemon installs its measurer when it
// starts; every other process has none and reads the daemon's last record from the peer facts
// store instead.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

class AssistSubstrateMeasurements {
public:
    virtual ~AssistSubstrateMeasurements() = default;
    // True when, for one of these grant ids, this process runs a reverse tunnel that is running.
    virtual bool tunnelUp(const std::vector<std::string>& liveGrantIds) = 0;
    // False without a listening embedded server; otherwise whether its banner begins "SSH-2.0-"
    // (the probe waits at most 1.5 s).
    virtual std::optional<bool> serverUp() = 0;
    virtual std::optional<bool> keptAwake() = 0;

    // The daemon's measurer, or none in every other process.
    static std::shared_ptr<AssistSubstrateMeasurements> installed();
    static void install(std::shared_ptr<AssistSubstrateMeasurements> measurements);
};

}  // namespace vantle
