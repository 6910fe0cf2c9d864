/*
 * Judges each computer of the fleet against the published version and prints one report. `run`
 * fetches that version and the presence rows, and `build` reduces the rows to one per computer,
 * merges them with the stored observations, asks `FleetUpdatePolicy` for each standing and saves
 * the observations for the next run. The stored dates are what let a later run say since when a
 * computer has been behind, or when a silent one was last seen.
 */
#include "Vantle/UpdateLanes/FleetStatusLane.h"

#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Presence/PresenceObservationLedger.h"
#include "Vantle/Presence/PresenceRuntime.h"
#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "Vantle/Relay/RelayBaseURL.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"
#include "VantleUpdateProtocol/ReleaseTrust.h"

#include <algorithm>
#include <thread>

namespace vantle::FleetStatusLane {

namespace {

using Standing = FleetUpdatePolicy::Standing;

FleetUpdatePolicy::Moment fromUnix(std::int64_t seconds) { return FleetUpdatePolicy::Moment(std::chrono::seconds(seconds)); }

// Copies the beacon's values without judging them. A missing check time stays unset rather than
// becoming the start of the Unix epoch.
FleetUpdatePolicy::Facts factsOf(const PeerStatusLane::Row& row) {
    FleetUpdatePolicy::Facts facts;
    facts.appVersion = row.beacon.appVersion;
    facts.reportIsFresh = row.reportIsFresh;
    facts.updateTargetVersion = row.beacon.updateTargetVersion;
    facts.updateFailureDomain = row.beacon.updateFailureDomain;
    facts.updateFailureCode = row.beacon.updateFailureCode;
    facts.trayRunning = row.beacon.trayRunning;
    if (row.beacon.lastUpdateCheckUnix) facts.lastUpdateCheck = fromUnix(*row.beacon.lastUpdateCheckUnix);
    facts.updateAvailable = row.beacon.updateAvailable;
    return facts;
}

Row baseRow(const PeerStatusLane::Row& status) {
    Row row;
    row.displayName = status.displayName;
    row.project = status.project;
    row.isLocal = status.isLocal;
    row.appVersion = status.beacon.appVersion;
    row.reportIsFresh = status.reportIsFresh;
    row.canOpenHeartbeats = status.canOpenHeartbeats;
    return row;
}

// Keys both maps of the observation store, for example "Desk|alpha". Another form would leave the
// dates already on disk unmatched.
std::string macKey(const PeerStatusLane::Row& row) { return row.displayName + "|" + row.project; }

}  // namespace

// An unusable address and a manifest that cannot be fetched or verified give the same empty
// answer, which `build` reports as an unreadable feed.
std::optional<std::string> publishedVersion(const ReleaseFeed::Perform& perform, std::string_view releaseBase,
                                            const std::optional<P256PublicKey>& key) {
    const auto address = AppUpdater::versionURL(releaseBase);
    if (!address) return std::nullopt;
    const auto manifest = ReleaseFeed::fetchVerified(perform, *address, versionTimeout, key);
    if (!manifest) return std::nullopt;
    return manifest->version;
}

std::vector<PeerStatusLane::Row> oneRowPerMac(const std::vector<PeerStatusLane::Row>& rows) {
    const auto keyOf = [](const PeerStatusLane::Row& row) {
        // Local rows share one key whatever their display names, so this computer appears once.
        // The leading control character keeps that key apart from ordinary names; other names are
        // compared without regard to case.
        return row.isLocal ? std::string("\x01local") : Unicode::lowercased(row.displayName);
    };
    // Freshness outweighs a known version: a fresh row without a version scores 2, a stale one
    // with a version 1, and a fresh one with a version 3. On a tie the row met first stays.
    const auto scoreOf = [](const PeerStatusLane::Row& row) { return (row.reportIsFresh ? 2 : 0) + (row.beacon.appVersion ? 1 : 0); };
    std::vector<std::pair<std::string, PeerStatusLane::Row>> kept;
    for (const PeerStatusLane::Row& row : rows) {
        const std::string key = keyOf(row);
        const auto found = std::find_if(kept.begin(), kept.end(), [&](const auto& item) { return item.first == key; });
        if (found == kept.end()) {
            kept.emplace_back(key, row);
        } else if (scoreOf(row) > scoreOf(found->second)) {
            found->second = row;
        }
    }
    std::vector<PeerStatusLane::Row> result;
    for (auto& item : kept) result.push_back(std::move(item.second));
    // This computer comes first, the others by name without regard to case. Equal names keep the
    // order in which they were met.
    std::stable_sort(result.begin(), result.end(), [](const PeerStatusLane::Row& a, const PeerStatusLane::Row& b) {
        if (a.isLocal != b.isLocal) return a.isLocal;
        return Unicode::compareIgnoringCase(a.displayName, b.displayName) < 0;
    });
    return result;
}

// Known standings are worded by the policy. Only `unknown` is worded here, from the last fresh
// report if there ever was one.
std::optional<std::string> summary(const Standing& standing, std::string_view published,
                                   const std::optional<FleetObservationStore::LastSeen>& lastSeen, BridgeDate now) {
    if (standing.kind != Standing::Case::unknown) return FleetUpdatePolicy::summary(standing, published, now);
    if (!lastSeen) return "no readable report — never observed by " + std::string(PlatformWords::thisComputer);
    // Whole hours, rounded down: 59 minutes give 0 and read "under an hour ago", 119 minutes give
    // 1 and read "about 1h ago".
    const auto hours = std::chrono::duration_cast<std::chrono::hours>(now - lastSeen->at).count();
    const std::string age = hours < 1 ? std::string("under an hour ago") : "about " + std::to_string(hours) + "h ago";
    if (lastSeen->version != published) return "not reporting — last seen " + age + " on " + lastSeen->version;
    return "not reporting — last seen " + age + " already on " + std::string(published);
}

// Speaks up only when at least two other computers exist and every one of them is unknown. A
// single silent peer, or one readable peer among many, gives no note.
std::optional<std::string> readingNote(const std::vector<Row>& rows) {
    std::vector<const Row*> others;
    for (const Row& row : rows)
        if (!row.isLocal) others.push_back(&row);
    if (others.size() < 2) return std::nullopt;
    for (const Row* row : others)
        if (row->standing != "unknown") return std::nullopt;
    // `build` stamps the fresh reports of a run with one shared time, so peers last heard in the
    // same run compare equal here. A peer never observed has no time and makes this false, which
    // leads to the general note.
    const bool sameSecond = std::all_of(others.begin(), others.end(), [&](const Row* row) {
        return row->lastKnownAt && others.front()->lastKnownAt && *row->lastKnownAt == *others.front()->lastKnownAt;
    });
    const std::string self(PlatformWords::thisComputer);
    if (sameSecond) {
        const std::string n = std::to_string(others.size());
        return "All " + n + " peers stopped being readable at the same second. That is " + std::string(PlatformWords::thisComputers) +
               " presence lane, not " + n +
               " computers going quiet together. If Vantle restarted here recently, wait a few minutes and re-run; otherwise check "
               "`vantle assist status`.";
    }
    return "No peer is readable from " + self + ". Suspect " + std::string(PlatformWords::thisComputers) +
           " presence lane before concluding the fleet is down, and re-run before acting on any single row.";
}

// Expects `now` to be the one time of the run, since it is stored as well as reported. The
// observations file is read and replaced only when a published version is known.
Receipt build(BridgeDate now, const std::optional<std::string>& published, const std::vector<PeerStatusLane::Row>& statusRows,
              const std::filesystem::path& observations) {
    Receipt receipt;
    receipt.generatedAt = now;
    const std::vector<PeerStatusLane::Row> rows = oneRowPerMac(statusRows);
    // Without a version to compare with, no computer can be called current or behind. Returning
    // before the store is loaded keeps the earlier dates untouched.
    if (!published) {
        for (const PeerStatusLane::Row& status : rows) {
            Row row = baseRow(status);
            row.standing = std::string(Standing::of(Standing::Case::unknown).text());
            receipt.peers.push_back(std::move(row));
        }
        receipt.note = std::string(feedUnreadableNote);
        return receipt;
    }

    FleetObservationStore store = FleetObservationStore::load(observations);
    // No rows means nothing was shown to be current, so an empty fleet does not count as
    // converged.
    bool allCurrent = !rows.empty();
    for (const PeerStatusLane::Row& status : rows) {
        const std::string key = macKey(status);
        std::optional<BridgeDate> behindSince;
        // Reaching the published version ends the wait, so the computer's dates are dropped. A row
        // without a version does not match and goes on as not on that version.
        if (status.beacon.appVersion == *published) {
            store.entries.erase(key);
        } else if (auto found = store.entries.find(key); found != store.entries.end() && found->second.contains(*published)) {
            behindSince = found->second.at(*published);
        } else {
            // The whole row is replaced, so the wait starts again with each newly published
            // version. If 2.0 is first missed at 10:00, that run reports no `behindSince` and the
            // run at 11:00 reports 10:00; once 2.1 is published, the next run starts over.
            store.entries[key] = {{*published, now}};
        }
        // Stored before the lookup below, so a fresh computer finds its own report of this run. A
        // stale one leaves the earlier sighting in place.
        if (status.reportIsFresh && status.beacon.appVersion) store.seen[key] = {*status.beacon.appVersion, now};
        std::optional<FleetObservationStore::LastSeen> lastSeen;
        if (auto found = store.seen.find(key); found != store.seen.end()) lastSeen = found->second;

        const Standing standing = FleetUpdatePolicy::standing(factsOf(status), *published, behindSince, now);
        Row row = baseRow(status);
        row.standing = std::string(standing.text());
        row.summary = summary(standing, *published, lastSeen, now);
        row.behindSince = behindSince;
        // The last known values stand in for a current reading, so they are given only when there
        // is none.
        if (standing.kind == Standing::Case::unknown && lastSeen) {
            row.lastKnownVersion = lastSeen->version;
            row.lastKnownAt = lastSeen->at;
        }
        allCurrent = allCurrent && standing.kind == Standing::Case::current;
        // One refused computer is enough, and later rows cannot take the flag back.
        receipt.mustHaltRollout = receipt.mustHaltRollout || standing.kind == Standing::Case::refused;
        receipt.peers.push_back(std::move(row));
    }
    // Saved once, after all rows are merged. Computers missing from this run keep their stored
    // dates, because only keys that were met are changed.
    store.save(observations);
    receipt.converged = allCurrent;
    receipt.readingNote = readingNote(receipt.peers);
    receipt.publishedVersion = published;
    receipt.note = std::string(readingGuide);
    return receipt;
}

int run(const std::vector<std::string>&) {
    // The run's time is taken once; the exchanges block, so they run on a worker this thread waits for.
    const BridgeDate now = std::chrono::time_point_cast<std::chrono::seconds>(Clock::system().now());
    std::optional<Receipt> receipt;
    // An exception leaving a thread's function would end the process, so the worker catches its
    // own and leaves `receipt` empty. Writing to it by reference needs no lock, as this thread
    // reads it only after `join`.
    std::thread worker([&receipt, now] {
        try {
            const std::string base = RelayBaseURL::current();
            const auto published = publishedVersion(ReleaseFeed::sharedSession(), base, ReleaseTrust::builtInKey());
            std::vector<PeerStatusLane::Row> rows;
            // Caught separately so that a failure here still gives a report: `build` then gets no
            // rows and, with a known version, answers that the fleet has not converged.
            try {
                rows = PeerStatusLane::build(PeerStatusLane::Options{}, now,
                                             PresenceRuntime(std::make_shared<const HTTPRelayMailbox>(base), GroupRegistry()),
                                             PresenceObservationLedger())
                           .peers;
            } catch (const std::exception&) {
                // Only the runtime's own making throws: no rows to judge.
            }
            receipt = build(now, published, rows, FleetObservationStore::filePath());
        } catch (const std::exception&) {
        }
    });
    worker.join();
    if (!receipt) return 1;
    std::string text;
    try {
        text = BridgeJSON::encodeString(receipt->toJSON());
    } catch (const std::exception&) {
        return 1;
    }
    if (!OperatorLaneOutput::emitLine(text)) return 1;
    // 0 means that every computer is on the published version and 2 that a report was printed
    // without that being shown, which includes an unreadable feed. 1 is kept for runs that could
    // not make or print a report.
    return receipt->converged == true ? 0 : 2;
}

}  // namespace vantle::FleetStatusLane
