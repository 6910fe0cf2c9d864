/*
 * Ends expired grants in a background step, reports the outcome on the main thread, and then, when
 * there is reason to, makes sure of the tunnel daemon in a second background step. resume and
 * sweep share this path through run and finish; the Occasion decides whether tunnels are stopped,
 * how the activity line is worded and when the later steps are skipped. What the first step found
 * travels to the main thread in an Ended value, and finish calls done either directly or after the
 * second step.
 */
#include "Vantle/Intake/AssistGrantSweep.h"

#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Assist/AssistLaunchAgent.h"
#include "Vantle/Assist/AssistProvisioner.h"
#include "Vantle/Assist/AssistStoreFolder.h"
#include "Vantle/Assist/AssistTrustFolder.h"
#include "Vantle/Assist/AssistTunnelProcessTable.h"
#include "VantlePlatform/Base/Error.h"

#include <exception>
#include <system_error>
#include <utility>

namespace vantle {

std::string AssistGrantSweep::keyRemovalFailure(const std::string& requesterName, const std::string& reason) {
    return "Assisted access for " + requesterName + " has ended, but its SSH key could not be removed: " + reason +
           ". The ended grant is kept and the key's removal is tried again at the next check.";
}

// Passes on only a weak pointer to this object, so a shared_ptr must own it before resume or sweep
// is called. The work is given no pointer to the sweep and has to capture copies of what it needs;
// only the continuation receives the object.
template <class Result>
void AssistGrantSweep::offMain(std::function<Result()> work, std::function<void(AssistGrantSweep&, Result)> then) {
    runOffMain<AssistGrantSweep, Result>(weak_from_this(), ports_.background, ports_.executor, std::move(work), std::move(then));
}

void AssistGrantSweep::resume(std::function<void()> done) { run(Occasion::resume, std::move(done)); }

void AssistGrantSweep::sweep(std::function<void()> done) { run(Occasion::sweep, std::move(done)); }

void AssistGrantSweep::run(Occasion occasion, std::function<void()> done) {
    // Read once, so that all grants of this run are judged against the same moment.
    const BridgeDate now = host_.now();
    const std::optional<std::filesystem::path> directory = ports_.assistDirectory;
    auto stopTunnel = ports_.stopTunnel;
    offMain<Ended>(
        [occasion, now, directory, stopTunnel]() -> Ended {
            Ended ended;
            try {
                const AssistGrantStore store = directory ? AssistGrantStore(*directory) : AssistGrantStore();
                const AssistProvisioner provisioner = directory ? AssistProvisioner(*directory) : AssistProvisioner();
                const std::optional<AssistTrustFolder::Open> folder = AssistTrustFolder::assist(directory).openIfExists();
                ended.fileExists = folder && folder->read(AssistGrantStore::fileName, AssistStoreFolder::maximumFileBytes).has_value();
                const std::vector<StoredAssistGrant> grants = ended.fileExists ? store.load() : std::vector<StoredAssistGrant>{};
                // Also reached without a file, with an empty list, so a resume still goes on to
                // the reload and the service check. A load that throws skips this line, and finish
                // then does nothing but call done.
                ended.readable = true;
                const std::string verb = occasion == Occasion::resume ? " expired" : " ended";
                for (const StoredAssistGrant& grant : grants) {
                    if (now < grant.expiresAt) continue;
                    // Set before the removal is tried, so that a sweep whose key removal fails
                    // still reloads the grants.
                    ended.anyExpired = true;
                    if (occasion == Occasion::sweep) {
                        try {
                            if (stopTunnel)
                                stopTunnel(grant.requestId);
                            else
                                AssistTunnelProcessTable::shared().stop(grant.requestId);
                        } catch (...) {
                            // A table that cannot be had here runs no tunnel here.
                        }
                    }
                    try {
                        provisioner.removeAuthorizedKey(grant.requestId);
                    } catch (...) {
                        // The record stays with its key: the next sweep meets both again.
                        ended.failures.push_back(keyRemovalFailure(grant.requesterName, describe(std::current_exception())));
                        // Leaves out the record's removal and the announcement for this grant
                        // only; the loop goes on with the next one.
                        continue;
                    }
                    try {
                        store.remove(grant.requestId);
                    } catch (...) {
                        // The key is gone, so the expired record admits no one; the next sweep deletes it.
                    }
                    // Said even when the record could not be deleted, since the key is gone by
                    // then.
                    ended.announcements.push_back("Assisted access for " + grant.requesterName + verb + "; the SSH key was removed");
                }
            } catch (...) {
                // No home, or grants.json unreadable or undecodable: nothing is ended, silently.
            }
            return ended;
        },
        [occasion, done = std::move(done)](AssistGrantSweep& sweep, Ended ended) mutable {
            sweep.finish(occasion, std::move(ended), std::move(done));
        });
}

void AssistGrantSweep::finish(Occasion occasion, Ended ended, std::function<void()> done) {
    if (!ended.readable) return done();
    for (const std::string& line : ended.announcements) host_.announce(line);
    if (!ended.failures.empty()) {
        std::string message;
        // Joined into one message, so that two grants that fail in the same run are both named.
        for (const std::string& failure : ended.failures) message += (message.empty() ? "" : " ") + failure;
        host_.setErrorMessage(std::move(message));
    }
    // The usual sweep, with nothing expired, stops here and touches neither the grant list nor the
    // service. A resume goes on regardless.
    if (occasion == Occasion::sweep && !ended.anyExpired) return done();
    if (ports_.grantsChanged) ports_.grantsChanged();
    // Asked after grantsChanged, because the answer must come from the reloaded list.
    const bool live = ports_.hasLiveGrants && ports_.hasLiveGrants();
    const bool always = occasion == Occasion::sweep;
    auto installed = ports_.daemonInstalled;
    auto ensure = ports_.ensureDaemon;
    offMain<bool>(
        [always, live, installed, ensure] {
            try {
                // After a resume with a live grant the unit file is not looked at; without one,
                // the installed file decides. A sweep that gets this far met an expired grant and
                // needs no further reason.
                bool wanted = always || live;
                if (!wanted) {
                    if (installed) {
                        wanted = installed();
                    } else {
                        std::error_code error;
                        // Because the link itself is examined, a link whose target is gone still
                        // counts as installed. With the error code passed in, a missing path gives
                        // false instead of throwing.
                        wanted = std::filesystem::exists(std::filesystem::symlink_status(AssistLaunchAgent::unitPath(), error));
                    }
                }
                if (wanted) return ensure ? ensure() : AssistLaunchAgent::ensureLoaded();
            } catch (...) {
                // The service reports its own trouble when it starts; the grants stand as they are.
            }
            return false;
        },
        [done = std::move(done)](AssistGrantSweep&, bool) mutable { done(); });
}

}  // namespace vantle
