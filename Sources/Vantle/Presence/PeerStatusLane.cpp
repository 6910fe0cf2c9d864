/*
 * Turns one presence exchange into a JSON document of peer health. run parses the arguments, then
 * a worker thread calls build, which measures this computer, sends that beacon with the heartbeat,
 * merges what was heard into the ledger and aggregates the result into party rows. Rows that pass
 * the filters go through makeRow, which picks the beacon, works out its age and asks summary for
 * the operator's sentence. The order matters: the local beacon must exist before the exchange that
 * carries it, and the receipt may be read only after the worker is joined.
 */
#include "Vantle/Presence/PeerStatusLane.h"

#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "Vantle/Assist/OutboundAssistStore.h"
#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Lanes/LaneExit.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Presence/PeerHealthCollector.h"
#include "Vantle/Presence/PresenceObservationLedger.h"
#include "Vantle/Presence/PresenceRuntime.h"
#include "Vantle/Relay/RelayBaseURL.h"
#include "Vantle/Update/UpdateModel.h"
#include "VantleAssistProtocol/RendezvousCollisionReport.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Text/JoinedText.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

#include <chrono>
#include <exception>
#include <memory>
#include <set>
#include <thread>

namespace vantle::PeerStatusLane {

namespace {

// The first build whose assist daemon checks for updates while the tray app is not running.
constexpr std::string_view daemonUpdateCheckVersion = "0.9.102";

BridgeDate fromUnix(std::int64_t seconds) { return BridgeDate(std::chrono::seconds(seconds)); }

}  // namespace

std::optional<Options> parse(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--group") {
            // The check must come before the increment below, which would otherwise read past the
            // end. The value is taken unseen: "--group --x" filters on the project "--x".
            if (i + 1 == arguments.size()) return std::nullopt;
            options.projectFilter = arguments[++i];
        } else if (argument.rfind("--", 0) == 0) {
            return std::nullopt;
        } else {
            options.nameFilter = argument;
        }
    }
    return options;
}

std::int64_t ageSeconds(BridgeDate lastSeenAt, BridgeDate now) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - lastSeenAt).count();
}

std::string summary(const PeerHealth& health, const SummarySubject& party, bool fresh, bool canOpenHeartbeats,
                    const std::optional<std::string>& rendezvousCollision) {
    // Asked before the empty check, because an unreadable peer with no facts would otherwise be
    // described as an older build or a stopped app. The local row is exempt, since its beacon is
    // measured here and not opened from a heartbeat.
    if (!canOpenHeartbeats && !party.isLocal)
        return party.unreadableExplanation + " This is our registry, not their machine; they may be reachable right now.";
    if (health.isEmpty())
        return "No health report \xE2\x80\x94 an older build, or Vantle is not running. Presence says " + party.presence + ".";

    std::vector<std::string> parts;
    if (health.appVersion) parts.push_back("v" + *health.appVersion);
    if (health.appInstanceCount && *health.appInstanceCount >= 2)
        parts.push_back(std::to_string(*health.appInstanceCount) + " copies running \xE2\x80\x94 duplicates confuse the menu bar");
    // Comparing an optional with false holds only for a known false, so an absent fact adds no
    // text. The same form is used for the other flags below.
    if (health.trayRunning == false) {
        // A report without a version counts as older, as does one for which
        // daemonUpdateCheckVersion would be an upgrade. Changing that constant changes which peers
        // are said to rely on the tray for update checks.
        const bool older = !health.appVersion || UpdateModel::isUpgrade(*health.appVersion, daemonUpdateCheckVersion);
        parts.push_back(older ? "tray app not running \xE2\x80\x94 this build checks for updates only from the tray"
                              : "tray app not running \xE2\x80\x94 the assist daemon checks for updates instead");
    }
    if (health.assistAgentInstalled == true && health.assistAgentLoaded == false) parts.push_back("assist agent installed but not running");
    // The three facts are dereferenced together, so all must be present; a partly filled failure
    // is left out.
    if (health.updateTargetVersion && health.updateFailureDomain && health.updateFailureCode)
        parts.push_back("REFUSED update to " + *health.updateTargetVersion + " \xE2\x80\x94 " + *health.updateFailureDomain + " " +
                        std::to_string(*health.updateFailureCode));
    if (health.assistHoldReason) parts.emplace_back(operatorSummary(*health.assistHoldReason));
    if (health.updateDeclineReason) parts.emplace_back(operatorSummary(*health.updateDeclineReason));
    if (health.footprintMB && *health.footprintMB >= 250)
        parts.push_back("using " + std::to_string(*health.footprintMB) +
                        " MB \xE2\x80\x94 unexpected for this app; suspect unbounded growth");
    // A known zero and an absent count differ: 0 gives "no active grant", while absent gives no
    // text.
    if (health.activeGrantCount)
        parts.push_back(*health.activeGrantCount != 0 ? std::to_string(*health.activeGrantCount) + " active grant(s)" : "no active grant");
    // The grant count is part of the condition because the collector reports tunnelUp as false
    // whenever it finds no live grant. Without it, an idle computer would be shown as unreachable.
    if (health.activeGrantCount && *health.activeGrantCount >= 1 && health.tunnelUp == false)
        parts.push_back("tunnel down \xE2\x80\x94 grant live but unreachable");
    if (health.assistTunnelFault) parts.emplace_back(operatorSummary(*health.assistTunnelFault));
    if (rendezvousCollision) parts.push_back(*rendezvousCollision);
    // A listening server is reported whatever the grant count, but a stopped one only while a
    // grant needs it.
    if (health.assistServerUp == true) {
        parts.push_back("embedded assist server listening");
    } else if (health.assistServerUp == false && health.activeGrantCount && *health.activeGrantCount >= 1) {
        parts.push_back("embedded assist server down \xE2\x80\x94 grant live but unreachable; no OS sshd fallback");
    }
    if (health.updateAvailable == true) parts.push_back("update pending");
    if (!fresh) parts.push_back("report is stale");

    // A stale report has at least its stale remark, so it cannot get here with an empty list. A
    // known version is text too: version 0.9.102 with zero grants gives "v0.9.102; no active
    // grant."
    if (fresh && parts.empty()) return "Healthy.";
    return joined(parts, "; ") + ".";
}

// Hand-written: the row spreads its beacon's facts among its own members and writes the Unix times as dates.
BridgeJSONValue Row::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("displayName", displayName);
    object.set("project", project);
    object.set("presence", presence);
    object.set("isLocal", isLocal);
    object.set("health", health);
    if (lastSeenAt) object.set("lastSeenAt", *lastSeenAt);
    if (reportAgeSeconds) object.set("reportAgeSeconds", *reportAgeSeconds);
    object.set("reportIsFresh", reportIsFresh);
    // Leaves the key out when the fact is absent instead of writing null. The test is on presence,
    // not on the value, so a known false or 0 is still written.
    auto put = [&object](std::string_view key, const auto& value) {
        if (value) object.set(std::string(key), BridgeJSONValue(*value));
    };
    put("appVersion", beacon.appVersion);
    put("appInstanceCount", beacon.appInstanceCount);
    put("assistAgentInstalled", beacon.assistAgentInstalled);
    put("assistAgentLoaded", beacon.assistAgentLoaded);
    put("activeGrantCount", beacon.activeGrantCount);
    if (beacon.earliestGrantExpiryUnix) object.set("earliestGrantExpiry", fromUnix(*beacon.earliestGrantExpiryUnix));
    put("tunnelUp", beacon.tunnelUp);
    if (beacon.lastUpdateCheckUnix) object.set("lastUpdateCheck", fromUnix(*beacon.lastUpdateCheckUnix));
    put("updateAvailable", beacon.updateAvailable);
    put("trayRunning", beacon.trayRunning);
    put("footprintMB", beacon.footprintMB);
    put("updateTargetVersion", beacon.updateTargetVersion);
    put("updateFailureDomain", beacon.updateFailureDomain);
    put("updateFailureCode", beacon.updateFailureCode);
    put("remoteLoginOn", beacon.remoteLoginOn);
    put("assistServerUp", beacon.assistServerUp);
    // The enum facts are written as their raw text, so they cannot go through put, which passes
    // the value on unchanged.
    if (beacon.assistTunnelFault) object.set("assistTunnelFault", std::string(rawValue(*beacon.assistTunnelFault)));
    put("rendezvousCollision", rendezvousCollision);
    if (beacon.buildKind) object.set("buildKind", std::string(rawValue(*beacon.buildKind)));
    object.set("canOpenHeartbeats", canOpenHeartbeats);
    object.set("summary", summary);
    return object;
}

namespace {

// Looks for collisions among the outbound grants stored on this computer, so it needs nothing from
// the peers. If the store cannot be read, the rows merely lack the collision remark.
std::vector<RendezvousCollisionReport> collisions(BridgeDate now) {
    try {
        std::vector<OutboundGrantFacts> facts;
        for (const OutboundAssistGrant& grant : OutboundAssistStore().grants())
            facts.push_back({grant.requestId, grant.project, grant.responderDisplayName, grant.expiresAt, grant.sshHost, grant.sshPort,
                             grant.createdAt});
        return RendezvousCollisionReport::detect(facts, now);
    } catch (const std::exception&) {
        return {};
    }
}

// Both filters must pass when both are given. The project must match exactly, or else the group's
// display name must match without regard to case. The name filter is a case-blind substring: "lap"
// keeps "Laptop", and an empty name filter keeps every name.
bool keeps(const PresencePartyRow& row, const Options& options) {
    if (options.projectFilter && row.project != *options.projectFilter &&
        Unicode::lowercased(row.groupDisplayName) != Unicode::lowercased(*options.projectFilter))
        return false;
    if (options.nameFilter && Unicode::lowercased(row.displayName).find(Unicode::lowercased(*options.nameFilter)) == std::string::npos)
        return false;
    return true;
}

}  // namespace

Row makeRow(const PresencePartyRow& party, const PeerHealth& localBeacon, BridgeDate now,
            const std::vector<RendezvousCollisionReport>& reports) {
    Row row;
    row.displayName = party.displayName;
    row.project = party.project;
    row.presence = std::string(rawValue(party.status));
    row.isLocal = party.isLocal;
    // The local row shows the beacon measured in this run, so it does not depend on this
    // computer's own heartbeat coming back.
    row.beacon = party.isLocal ? localBeacon : PeerHealth::from(party.capabilities);
    row.canOpenHeartbeats = party.isLocal || party.status != PresenceStatus::unreadable;
    // Collisions are matched to the row by display name.
    row.rendezvousCollision = RendezvousCollisionReport::summary(party.displayName, reports);
    row.lastSeenAt = party.lastSeenAt;
    if (party.lastSeenAt) row.reportAgeSeconds = ageSeconds(*party.lastSeenAt, now);
    // The age is in whole seconds, so with a limit of 45 a report 45.9 seconds old is still fresh
    // and one of 46 is not. A lastSeenAt later than now gives a negative age, which also counts as
    // fresh. A peer without lastSeenAt is not fresh, while the local row always is.
    row.reportIsFresh = party.isLocal || (row.reportAgeSeconds && *row.reportAgeSeconds <= freshReportSeconds);
    row.health = row.beacon.isEmpty() ? "unknown" : "reporting";
    // The summary comes last because it reads the presence, freshness, readability and collision
    // fields set above.
    row.summary = summary(row.beacon, {party.isLocal, row.presence, std::string(PresencePartyRow::unreadableExplanation)},
                          row.reportIsFresh, row.canOpenHeartbeats, row.rendezvousCollision);
    return row;
}

Receipt build(const Options& options, BridgeDate now, const PresenceRuntime& runtime, const PresenceObservationLedger& ledger) {
    Receipt receipt;
    receipt.generatedAt = now;
    const std::vector<RendezvousCollisionReport> reports = collisions(now);

    const std::filesystem::path bundle = Locations::mainBundlePath();
    DeviceIdentityStore deviceStore(bundle);
    std::shared_ptr<const DeviceIdentity> device;
    try {
        // Unlike the build kind check, this may create the device key. It runs before collect,
        // whose build kind looks only for an existing key. On failure the receipt goes back dated
        // but without rows, and no heartbeat is sent.
        device = deviceStore.loadOrCreateWithProtection().identity;
    } catch (const std::exception&) {
        return receipt;
    }
    // This one beacon serves twice: its tokens go out with the heartbeat, and makeRow shows it in
    // the local row.
    const PeerHealth beacon = PeerHealthCollector::collect(now, AssistGrantStore(), bundle, deviceStore);

    std::optional<std::vector<PresenceDeviceObservation>> heard;
    try {
        // The nonce set starts empty on each run and is dropped after the exchange.
        std::set<std::string> seenNonces;
        heard = runtime.tick(*device, true, false, false, seenNonces, beacon.capabilityTokens(), now);
    } catch (const std::exception&) {
    }
    std::vector<PresenceDeviceObservation> observations;
    try {
        // value_or copies out of heard here, so the list is still whole for the fallback if the
        // merge throws. After a failed exchange an empty list is merged, which lets the ledger's
        // stored observations fill the rows.
        observations = ledger.merge(heard.value_or(std::vector<PresenceDeviceObservation>{}), now);
    } catch (const std::exception&) {
        observations = heard.value_or(std::vector<PresenceDeviceObservation>{});
    }
    std::vector<SecretGroup> groups;
    try {
        groups = runtime.registry().groups();
    } catch (const std::exception&) {
    }
    // Aggregation uses the clock as it stands after the exchange, which may have taken a while,
    // whereas the ages in makeRow count from the now taken before it.
    const std::vector<PresencePartyRow> rows =
        PresenceAggregation::rows(groups, device->publicKey().keyID(), true, false, observations, Clock::system().now());
    for (const PresencePartyRow& party : rows) {
        if (keeps(party, options)) receipt.peers.push_back(makeRow(party, beacon, now, reports));
    }
    return receipt;
}

int run(const std::vector<std::string>& arguments) {
    // The first argument is the flag itself and is skipped. The empty case is handled apart
    // because begin() + 1 on an empty vector is undefined.
    const std::optional<Options> options =
        parse(arguments.empty() ? arguments : std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    if (!options) return OperatorLaneOutput::fail(usage, LaneExit::usage);

    // The exchange blocks on the relay: it runs on a worker thread while this one waits for the
    // whole receipt, which the worker leaves before it ends.
    Receipt receipt;
    std::thread worker([&receipt, &options] {
        const BridgeDate now = Clock::system().now();
        // Set ahead of the work because a throw below skips the assignment; the document then
        // still carries a real time.
        receipt.generatedAt = now;
        try {
            receipt =
                build(*options, now, PresenceRuntime(std::make_shared<const HTTPRelayMailbox>(RelayBaseURL::current()), GroupRegistry()),
                      PresenceObservationLedger());
        } catch (const std::exception&) {
            // Only the runtime's own making can throw here; the document says "ok" with no rows.
        }
    });
    // Both captured references point at locals of this function, and joining also makes the
    // worker's writes visible here. The receipt must not be touched before this.
    worker.join();

    std::string text;
    try {
        // The whole document is encoded before output starts, so an encoding failure cannot leave
        // half a document in front of the error.
        text = BridgeJSON::encodeString(receipt.toJSON());
    } catch (const std::exception&) {
        return OperatorLaneOutput::fail(encodingFailureMessage, 1);
    }
    return OperatorLaneOutput::emitLine(text) ? 0 : 1;
}

}  // namespace vantle::PeerStatusLane
