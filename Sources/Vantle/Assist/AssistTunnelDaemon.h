#pragma once

// The assist tunnel daemon: the long-lived process of the person's user service that, while a
// grant lives, keeps the embedded SSH server and the reverse tunnels running, records every
// session, keeps the computer from idle sleep, holds assist down whenever it cannot account for
// sessions, and restarts onto a newly installed build once assist is idle. It runs one pass every
// 12 s after the previous one ends; SIGTERM stands assist down and ends it with status 0.

#include "Vantle/Assist/AssistEmbeddedServerProcess.h"
#include "Vantle/Assist/AssistSessionLogStore.h"
#include "VantleAssistProtocol/AssistCut.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Error.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// Why a pass holds assist down, with the error underneath.
class AssistHold : public Error {
public:
    AssistHold(AssistHoldReason reason, const std::string& underlying) : Error(underlying), reason_(reason) {}
    AssistHoldReason reason() const noexcept { return reason_; }

private:
    AssistHoldReason reason_;
};

namespace AssistTunnelDaemon {

// The pause after each pass, the idle time before a restart onto a newer build, and the fallback
// supervisor's delay before it starts an ended daemon again (the test build may shorten them).
struct Timing {
    std::chrono::milliseconds pause{12'000};
    std::chrono::milliseconds idleThreshold{300'000};
    std::chrono::milliseconds restartDelay{10'000};
};
Timing timing();

// Whether assist is idle enough to restart: ready when the session log reads under its lock and
// holds no open session.
enum class Readiness { ready, sessionOpen, logUnreadable };
Readiness assistUpdateReadiness(AssistSessionLogStore& sessions) noexcept;

// The idle clock of the newer-build restart: idle time counts from the first ready observation
// and starts again from zero after any observation that is not ready.
class IdleClock {
public:
    // Records one observation at `now`; true when assist has now been idle for at least `threshold`.
    bool observe(Readiness readiness, BridgeDate now, std::chrono::milliseconds threshold);
    void reset() { idleSince_.reset(); }
    std::optional<BridgeDate> idleSince() const { return idleSince_; }

private:
    std::optional<BridgeDate> idleSince_;
};

// Terminates every tunnel, stops the embedded server and releases the keep-awake lock, in that
// order, each under its own lock and never two at once.
void standDown() noexcept;

// One sweep: session log check, expiry sweep, then either the idle stand-down or keep-awake,
// tunnel key, fault receipt, reap, embedded server and tunnels. Throws AssistHold (session-log,
// grant-store) or the unchanged error of a later step. A grant has ended once the pass's time is
// not earlier than its expiry.
void sweepAndMaintain();
// The same pass at a given time.
void sweepAndMaintain(BridgeDate at);

// The handler the sweep gives the embedded server: records each session event in the session log
// (a session of a grant not in `requesterNames` is not recorded), notifies the person of each
// session newly opened, and stands assist down when the log refuses an event.
AssistEmbeddedServerProcess::EventHandler eventHandler(std::map<std::string, std::string> requesterNames);

// The relay pass each daemon pass runs after its sweep, unless a recovery isolation lease is
// active: it answers the lines to write on standard error. The process entry installs it before
// the daemon starts; without one a pass sends nothing.
using RelayPass = std::function<std::vector<std::string>()>;
void setRelayPass(RelayPass pass);

// The daemon's run loop; never returns.
[[noreturn]] void run();

}  // namespace AssistTunnelDaemon

namespace AssistTunnelDaemonLane {

inline constexpr std::string_view flag = "--assist-tunnel-daemon";
// Becomes the daemon; further arguments are ignored. Never returns.
int run(const std::vector<std::string>& arguments);

// The cut handler of the relay pass: ends the grant here when it belongs to the cut's group (see
// AssistGrantCut::apply with the default stores).
bool applyCut(const std::string& grantId, const std::string& groupId) noexcept;

}  // namespace AssistTunnelDaemonLane

}  // namespace vantle
