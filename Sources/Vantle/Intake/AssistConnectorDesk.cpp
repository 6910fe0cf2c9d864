/*
 * Compares the live outbound grants with the keys the connector reports, and turns the outcome
 * into two published messages and an announcement when the set of unserved grants is new.
 * reconcile runs read in the background on a copy of the ports, then hands its Reading to apply on
 * the main thread. Only the main-thread half touches the desk's fields, and reconciling_ keeps a
 * second run from starting meanwhile.
 */
#include "Vantle/Intake/AssistConnectorDesk.h"

#include "Vantle/Assist/AssistConnectorReconciliation.h"
#include "Vantle/Assist/AssistSessionNotifier.h"

#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vantle {

// What the off-main half found: nothing to check, a key list that could not be read, or the
// unserved grants (none when all are served).
struct AssistConnectorDesk::Reading {
    bool anyLiveGrant = false;
    // Set only when there is a live grant, since the tool is not asked otherwise. The unserved
    // list is empty then too, so apply has to test this flag before it takes an empty list to mean
    // that all are served.
    bool keysUnreadable = false;
    std::vector<AssistConnectorReconciliation::UnservedGrant> unserved;
};

AssistConnectorDesk::Reading AssistConnectorDesk::read(const Ports& ports) {
    Reading reading;
    const BridgeDate now = ports.now ? ports.now() : assistSystemNow();
    std::vector<OutboundAssistGrant> grants;
    try {
        if (ports.grants) grants = ports.grants->grants();
    } catch (const std::exception&) {
        // An unreadable grant file counts as no grant, which clears the connector state.
    }
    for (const OutboundAssistGrant& grant : grants)
        if (now < grant.expiresAt) reading.anyLiveGrant = true;
    if (!reading.anyLiveGrant) return reading;
    std::vector<AssistConnectorKey> keys;
    try {
        // A missing factory and a null client take the same way out as a tool that fails: the key
        // list counts as unreadable.
        if (!ports.connector) throw std::runtime_error("no production tool");
        const std::unique_ptr<AssistConnectorClient> client = ports.connector();
        if (!client) throw std::runtime_error("no production tool");
        keys = client->assistTunnelKeys();
    } catch (const std::exception&) {
        reading.keysUnreadable = true;
        return reading;
    }
    reading.unserved = AssistConnectorReconciliation::reconcile(grants, keys, now).unservedGrants;
    return reading;
}

void AssistConnectorDesk::setDefect(std::optional<std::string> value) {
    if (defect_ == value) return;
    defect_ = std::move(value);
    changed(Property::assistConnectorDefect);
}

void AssistConnectorDesk::setUnknown(std::optional<std::string> value) {
    if (unknown_ == value) return;
    unknown_ = std::move(value);
    changed(Property::assistConnectorUnknown);
}

void AssistConnectorDesk::apply(Reading reading) {
    if (!reading.anyLiveGrant) {
        setDefect(std::nullopt);
        setUnknown(std::nullopt);
        announcedFingerprint_.reset();
        return;
    }
    if (reading.keysUnreadable) {
        // Tested before setUnknown fills the field: three failures in a row are announced once,
        // and a readable list in between makes the next failure news again.
        if (!unknown_) host_.announce(std::string(unknownMessage));
        setUnknown(std::string(unknownMessage));
        return;
    }
    setUnknown(std::nullopt);
    if (reading.unserved.empty()) {
        setDefect(std::nullopt);
        announcedFingerprint_.reset();
        return;
    }
    const std::string summary = AssistConnectorReconciliation::defectSummary(reading.unserved);
    setDefect(summary);
    std::string fingerprint = AssistConnectorReconciliation::fingerprint(reading.unserved);
    // Only the last set is remembered: the sets A, A, B, A are announced three times. The defect
    // above is refreshed even when the set is the same.
    if (announcedFingerprint_ == fingerprint) return;
    announcedFingerprint_ = fingerprint;
    host_.announce(summary);
    std::string body;
    // Peers "a" and "b" give "a, b" followed by the tail, which brings its own leading space.
    for (const auto& grant : reading.unserved) body += (body.empty() ? "" : ", ") + grant.peer;
    body += unservedNotificationTail;
    std::function<void(const std::string&, const std::string&)> notify = ports_.notify;
    if (!notify) notify = AssistSessionNotifier::notifyUnservedAssistGrants;
    auto background = ports_.background ? ports_.background : defaultBackgroundRunner(ports_.executor);
    // The task owns its strings and holds no pointer to the desk, so it may outlast it.
    background([notify = std::move(notify), fingerprint = std::move(fingerprint), body = std::move(body)] {
        try {
            notify(fingerprint, body);
        } catch (...) {
            // A notification that cannot be shown leaves the activity line as the only word.
        }
    });
}

void AssistConnectorDesk::reconcile(std::function<void()> done) {
    // A call during a run starts nothing and does not wait: its done runs at once, before that
    // run's result is in.
    if (reconciling_) return done();
    reconciling_ = true;
    runOffMain<AssistConnectorDesk, Reading>(
        weak_from_this(), ports_.background, ports_.executor, [ports = ports_] { return read(ports); },
        [done = std::move(done)](AssistConnectorDesk& desk, Reading reading) {
            // Cleared before done runs, so that done may start the next reconciliation.
            desk.reconciling_ = false;
            desk.apply(std::move(reading));
            done();
        });
}

}  // namespace vantle
