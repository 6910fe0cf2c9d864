#pragma once

// The tunnel daemon's relay pass as this module assembles it: the presence exchange with this
// computer's health tokens and the observation ledger behind the relay loop's presence port, and
// the pass itself, which runs the loop on a worker, waits at most 20 s and writes the outcome
// lines. The daemon sits below the presence runtime, so the process entry hands it this pass.

#include "Vantle/Assist/AssistRelayLoop.h"
#include "Vantle/Presence/PresenceObservationLedger.h"
#include "Vantle/Presence/PresenceRuntime.h"

#include <string>
#include <vector>

namespace vantle::DaemonRelayPass {

// The presence port: health tokens from the collector, one exchange announcing this computer as
// online with its key cards, and the observations merged into the ledger (a failed merge does not
// fail the exchange). The registry port reads the runtime's registry.
AssistRelayLoop::Ports ports(const PresenceRuntime& runtime, const PresenceObservationLedger& ledger);

// One relay pass: nothing under a recovery isolation lease or without a device identity;
// otherwise the relay loop over the configured relay with the given cut handler, bounded by the
// loop's wait. Answers the outcome's lines; none when the worker did not finish in time.
std::vector<std::string> run(const AssistRelayLoop::CutHandler& cutHandler);

// The tunnel daemon's lane with this relay pass installed, the daemon's own applyCut as its cut
// handler. Never returns.
int runDaemonLane(const std::vector<std::string>& arguments);

}  // namespace vantle::DaemonRelayPass
