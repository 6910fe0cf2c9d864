#include "Vantle/Assist/AssistTunnelDaemon.h"

#include "Vantle/Assist/AssistEmbeddedServer.h"
#include "Vantle/Assist/AssistGrantCut.h"
#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Assist/AssistHoldReceipt.h"
#include "Vantle/Assist/AssistKeychain.h"
#include "Vantle/Assist/AssistPowerAssertion.h"
#include "Vantle/Assist/AssistProvisioner.h"
#include "Vantle/Assist/AssistSessionNotifier.h"
#include "Vantle/Assist/AssistTunnel.h"
#include "Vantle/Assist/AssistTunnelFaultReceipt.h"
#include "Vantle/Assist/BackgroundUpdateScheduler.h"
#include "Vantle/Assist/AssistTunnelProcessTable.h"
#include "Vantle/Recovery/RecoveryIsolation.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/Process/SignalWatch.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

namespace vantle::AssistTunnelDaemon {

namespace {

void writeLine(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

const char* accountabilityLine = "assist-tunnel-daemon: session accountability unavailable";

BridgeDate now() { return Clock::system().now(); }

std::vector<StoredAssistGrant> liveGrants(const std::vector<StoredAssistGrant>& grants, BridgeDate at) {
    std::vector<StoredAssistGrant> live;
    for (const StoredAssistGrant& grant : grants)
        if (at < grant.expiresAt) live.push_back(grant);
    return live;
}

bool tunnelRuns(const std::string& grantId) {
    const std::optional<pid_t> pid = AssistTunnelProcessTable::shared().tunnelProcessId(grantId);
    return pid && !ProcessIdentity::hasEnded(*pid);
}

// Background update attempts start from the daemon, which runs while no tray app does.
void backgroundUpdateTick(BridgeDate at, const std::filesystem::path& executable) {
    BackgroundUpdateScheduler::shared().tick(at, executable);
}

// The relay pass the process entry handed over (the presence runtime it needs sits above this
// module); none, and a pass sends nothing.
std::mutex relayPassMutex;
RelayPass installedRelayPass;

void runRelayPass() {
    if (recoveryIsolationIsActive()) return;
    RelayPass pass;
    {
        const std::lock_guard lock(relayPassMutex);
        pass = installedRelayPass;
    }
    if (!pass) return;
    for (const std::string& line : pass()) writeLine(line);
}

}  // namespace

void setRelayPass(RelayPass pass) {
    const std::lock_guard lock(relayPassMutex);
    installedRelayPass = std::move(pass);
}

Timing timing() {
    Timing value;
#if defined(VANTLE_TEST_HOOKS)
    if (auto text = TestHooks::assistDaemonTimingOverride()) {
        std::istringstream in(*text);
        long long pause = 0, idle = 0, restart = 0;
        char comma1 = 0, comma2 = 0;
        if (in >> pause >> comma1 >> idle >> comma2 >> restart && comma1 == ',' && comma2 == ',' && pause > 0 && idle >= 0 && restart > 0) {
            value.pause = std::chrono::milliseconds(pause);
            value.idleThreshold = std::chrono::milliseconds(idle);
            value.restartDelay = std::chrono::milliseconds(restart);
        }
    }
#endif
    return value;
}

Readiness assistUpdateReadiness(AssistSessionLogStore& sessions) noexcept {
    try {
        for (const AssistSessionLogEntry& entry : sessions.readEntries())
            if (entry.isOpen()) return Readiness::sessionOpen;
        return Readiness::ready;
    } catch (...) {
        return Readiness::logUnreadable;
    }
}

bool IdleClock::observe(Readiness readiness, BridgeDate at, std::chrono::milliseconds threshold) {
    if (readiness != Readiness::ready) {
        idleSince_.reset();
        return false;
    }
    if (!idleSince_) idleSince_ = at;
    return at - *idleSince_ >= threshold;
}

void standDown() noexcept {
    AssistTunnelProcessTable::shared().terminateAll();
    try {
        AssistEmbeddedServerProcess::shared().stop();
    } catch (...) {
    }
    try {
        AssistPowerAssertion::shared().update(false);
    } catch (...) {
    }
}

AssistEmbeddedServerProcess::EventHandler eventHandler(std::map<std::string, std::string> requesterNames) {
    return [names = std::move(requesterNames)](const AssistEmbeddedServerEvent& event) {
        try {
            AssistSessionLogStore sessions(std::nullopt);
            const BridgeDate at = now();
            switch (event.kind) {
            case AssistEmbeddedServerEvent::Case::opened: {
                const auto name = names.find(event.grantId);
                if (name == names.end()) return;
                if (sessions.recordOpened(event.id, name->second, at)) AssistSessionNotifier::notifySessionOpened(name->second);
                return;
            }
            case AssistEmbeddedServerEvent::Case::activity: sessions.recordActivity(event.id, event.sessionKind, at); return;
            case AssistEmbeddedServerEvent::Case::closed: sessions.recordClosed(event.id, at); return;
            case AssistEmbeddedServerEvent::Case::helperStopped: sessions.closeSessions(event.helperInstanceId, at); return;
            }
        } catch (...) {
            // A session the log cannot account for must not go on being served.
            standDown();
            writeLine(accountabilityLine);
        }
    };
}

void sweepAndMaintain() { sweepAndMaintain(now()); }

void sweepAndMaintain(BridgeDate at) {
    AssistSessionLogStore sessions(std::nullopt);
    try {
        (void)sessions.readEntries();
    } catch (const std::exception& error) {
        throw AssistHold(AssistHoldReason::sessionLogUnreadable, error.what());
    }

    const AssistGrantStore store;
    std::vector<StoredAssistGrant> grants;
    try {
        grants = store.load();
    } catch (const std::exception& error) {
        throw AssistHold(AssistHoldReason::grantStoreUnreadable, error.what());
    }

    AssistTunnelProcessTable& table = AssistTunnelProcessTable::shared();
    bool removedAny = false;
    for (const StoredAssistGrant& grant : grants) {
        if (at < grant.expiresAt) continue;
        table.stop(grant.requestId);
        try {
            AssistProvisioner().removeAuthorizedKey(grant.requestId);
        } catch (...) {
        }
        try {
            store.remove(grant.requestId);
        } catch (...) {
        }
        removedAny = true;
    }

    const std::vector<StoredAssistGrant> live = liveGrants(store.load(), at);
    if (live.empty()) {
        table.terminateAll();
        AssistEmbeddedServerProcess::shared().stop();
        AssistTunnelFaultReceipt::clear();
        AssistPowerAssertion::shared().update(false);
        if (removedAny) writeLine("assist-tunnel-daemon: last grant ended; staying loaded and idle");
        return;
    }

    AssistPowerAssertion::shared().update(true);
    (void)AssistTunnel::ensureTunnelKeypair(*AssistKeychain::defaultStore());

    std::set<std::string> liveIds;
    std::map<std::string, std::string> requesterNames;
    for (const StoredAssistGrant& grant : live) {
        liveIds.insert(grant.requestId);
        requesterNames.emplace(grant.requestId, grant.requesterName);
    }
    const std::vector<StoredAssistGrant> tunnelBearing = AssistTunnelProcessTable::tunnelBearingGrants(live);

    // The fault receipt goes only when every tunnel was already up as this pass began.
    bool allUp = !tunnelBearing.empty();
    for (const StoredAssistGrant& grant : tunnelBearing) allUp = allUp && tunnelRuns(grant.requestId);
    if (allUp) AssistTunnelFaultReceipt::clear();

    std::set<std::string> keeping;
    for (const StoredAssistGrant& grant : tunnelBearing) keeping.insert(grant.requestId);
    table.reapUnknown(keeping);

    const std::vector<AssistEmbeddedAuthorizedGrant> served = AssistEmbeddedServer::authorizedGrants(liveIds);
    const int port = AssistEmbeddedServerProcess::shared().ensureRunning(served, eventHandler(std::move(requesterNames)));
    for (const StoredAssistGrant& grant : tunnelBearing) table.ensureRunning(grant, port);
}

void run() {
    try {
        AssistSessionLogStore(std::nullopt).markOrphanedSessionsInterrupted(now());
    } catch (...) {
        writeLine(accountabilityLine);
    }

    // SIGTERM is read on a thread of its own from a signalfd (an ignored signal would be
    // discarded on Linux); SIGHUP is watched only so that it is discarded. The watch is made
    // before any other thread, so every later thread inherits the blocked mask.
    auto* signals = new SignalWatch{SIGTERM, SIGHUP};
    std::thread([signals] {
        for (;;) {
            const SignalWatch::Events events = signals->wait();
            for (int signal : events.signals) {
                if (signal != SIGTERM) continue;
                standDown();
                std::fflush(stderr);
                std::_Exit(0);
            }
        }
    }).detach();

    const Timing clocks = timing();
    const pid_t self = ProcessIdentity::currentProcess();
    const std::optional<std::string> executable = ProcessIdentity::executablePath(self);
    const std::optional<FileStatus> startIdentity = ProcessIdentity::executableStatus(self);
    IdleClock idle;

    for (;;) {
        if (recoveryIsolationIsActive()) {
            standDown();
            idle.reset();
        } else {
            try {
                sweepAndMaintain();
                AssistHoldReceipt::clear();
            } catch (const std::exception& error) {
                const auto* hold = dynamic_cast<const AssistHold*>(&error);
                AssistHoldReceipt::record(hold ? hold->reason() : AssistHoldReason::other);
                standDown();
                writeLine(std::string("assist-tunnel-daemon: assist unavailable; no fallback tunnel was opened (") + error.what() + ")");
            }
            runRelayPass();
            if (executable) backgroundUpdateTick(now(), *executable);

            const std::optional<FileStatus> current = executable ? FileStatus::ofTarget(*executable) : std::nullopt;
            if (startIdentity && current && !current->isSameFile(*startIdentity)) {
                const BridgeDate at = now();
                AssistSessionLogStore sessions(std::nullopt);
                if (idle.observe(assistUpdateReadiness(sessions), at, clocks.idleThreshold)) {
                    standDown();
                    writeLine("assist-tunnel-daemon: a newer build is installed and assist has been idle; restarting onto it");
                    std::_Exit(0);
                }
            }
        }
        std::this_thread::sleep_for(clocks.pause);
    }
}

}  // namespace vantle::AssistTunnelDaemon

namespace vantle::AssistTunnelDaemonLane {

int run(const std::vector<std::string>&) { AssistTunnelDaemon::run(); }

bool applyCut(const std::string& grantId, const std::string& groupId) noexcept {
    return AssistGrantCut::apply(grantId, groupId, AssistGrantStore(), AssistProvisioner());
}

}  // namespace vantle::AssistTunnelDaemonLane
