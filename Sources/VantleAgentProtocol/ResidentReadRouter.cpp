/*
 * Picks the lane for a read and returns the exit code the tool should end with. The shorter
 * overload finds the socket and hands over to the longer one, which asks the client and emits the
 * answer. A failed exchange ends here with an error document and exit code 1; it does not fall
 * back to the app lane.
 */
#include "VantleAgentProtocol/ResidentReadRouter.h"

#include "VantleAgentProtocol/ResidentReadClient.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/UserFolders.h"

namespace vantle::ResidentReadRouter {

std::int32_t run(const ResidentReadRequest& request, bool standardOutputIsTerminal, const std::filesystem::path& socketPath,
                 const ExecLane& execLane, const Emit& emit) {
    // A person at a terminal gets the app lane, which can prompt; the socket serves pipes only.
    if (standardOutputIsTerminal) return execLane();
    ResidentReadClient::Outcome outcome = ResidentReadClient::perform(request, socketPath);
    switch (outcome.kind) {
    case ResidentReadClient::Outcome::Kind::served: {
        emit(outcome.result.standardOutput);
        // Wiped only once emit has returned. The exit code is untouched by scrub and can still be
        // returned.
        outcome.result.scrub();
        return outcome.result.exitCode;
    }
    case ResidentReadClient::Outcome::Kind::failed: {
        ResidentReadResult failure = ResidentReadResult::error(outcome.message, 1);
        emit(failure.standardOutput);
        return 1;
    }
    case ResidentReadClient::Outcome::Kind::unavailable: break;
    }
    return execLane();
}

std::int32_t run(const ResidentReadRequest& request, bool standardOutputIsTerminal, const ExecLane& execLane, const Emit& emit) {
    if (standardOutputIsTerminal) return execLane();
    auto home = UserFolders::homeIfKnown();
    // Without a home there is no socket path to try, so this counts as nobody serving.
    if (!home) return execLane();
    return run(request, false, Locations::residentReadSocket(*home), execLane, emit);
}

}  // namespace vantle::ResidentReadRouter
