/*
 * Turns the facts of one computer's beacon into a verdict on its updates, then words that verdict
 * for the operator. standing() tries its rules from top to bottom and returns at the first match,
 * so their order is part of the result. summary() words the resulting Standing and uses age() for
 * the time since the last check. The current moment comes in from the caller; nothing here reads
 * the clock.
 */
#include "VantleUpdateProtocol/FleetUpdatePolicy.h"

#include "VantlePlatform/Files/BundleLayout.h"

namespace vantle::FleetUpdatePolicy {

namespace {

constexpr double trayAbsentCheckSeconds = 1200;
constexpr double staleCheckSeconds = 7200;
constexpr double stalledSeconds = 86400;
// The first builds that check for updates without the tray app.
constexpr std::string_view firstBackgroundCheckingBuild = "0.9.102";

double secondsSince(Moment date, Moment now) { return std::chrono::duration<double>(now - date).count(); }

// How a person starts the app in the background from a shell on that computer: as a service of
// their own session, which hands it the desktop's display.
std::string backgroundStartCommand() {
    return "systemd-run --user '" + BundleLayout::pathIn(Locations::installedApp(), BundleLayout::appExecutable) + "'";
}

std::string requestText() {
    return "Ask them to open Vantle, or run `" + backgroundStartCommand() +
           "` over assist when no one is using the tunnel (the update that follows reloads the assist daemon). Not auto-remediated.";
}

}  // namespace

Standing standing(const Facts& facts, std::string_view publishedVersion, std::optional<Moment> behindSince, Moment now) {
    if (!facts.appVersion) return Standing::of(Standing::Case::unknown);
    // Must precede the version comparison: a stale report that names the published version is no
    // proof that the computer is current.
    if (!facts.reportIsFresh) return Standing::of(Standing::Case::unknown);
    if (*facts.appVersion == publishedVersion) return Standing::of(Standing::Case::current);
    // An absent target version equals no release, and a failure recorded for another release falls
    // through to the later rules. Domain and code must both be present because the refusal carries
    // both.
    if (facts.updateTargetVersion == publishedVersion && facts.updateFailureDomain && facts.updateFailureCode)
        return Standing::refused(*facts.updateFailureDomain, *facts.updateFailureCode);
    // An absent trayRunning does not equal false, so this shorter limit applies only when the
    // report says the tray app is down. Then a check 1300 s ago gives notChecking, while with the
    // tray running or unsaid the same check passes on to the rules below.
    if (facts.trayRunning == false && (!facts.lastUpdateCheck || secondsSince(*facts.lastUpdateCheck, now) >= trayAbsentCheckSeconds))
        return Standing::notChecking(facts.lastUpdateCheck, false);
    // Needs a check on record. With none, and the tray running or unsaid, the result is stalled or
    // pending.
    if (facts.lastUpdateCheck && secondsSince(*facts.lastUpdateCheck, now) >= staleCheckSeconds)
        return Standing::notChecking(facts.lastUpdateCheck, facts.trayRunning);
    if (facts.updateAvailable == true && behindSince && secondsSince(*behindSince, now) >= stalledSeconds)
        return Standing::of(Standing::Case::stalled);
    return Standing::of(Standing::Case::pending);
}

std::optional<std::string> summary(const Standing& standing, std::string_view publishedVersion, Moment now) {
    const std::string published(publishedVersion);
    switch (standing.kind) {
    case Standing::Case::current: return std::nullopt;
    case Standing::Case::pending: return "behind " + published + " \u2014 not yet judged";
    case Standing::Case::stalled: return "stalled on " + published + " \u2014 knew for over 24h and has not moved";
    case Standing::Case::unknown: return "not reporting \u2014 cannot say what it runs; never assume it updated";
    case Standing::Case::refused:
        return "REFUSED " + published + " \u2014 " + standing.domain + " " + std::to_string(standing.code) +
               "; read last-update-failure.json on that peer";
    case Standing::Case::notChecking: {
        const std::string lastCheck = standing.lastCheck ? "last checked " + age(*standing.lastCheck, now) + " ago" : "no check on record";
        if (standing.trayRunning == false)
            return "NOT CHECKING for updates \u2014 the tray app is not running and nothing else has checked (" + lastCheck +
                   "); builds before " + std::string(firstBackgroundCheckingBuild) + " check only from the tray, so it cannot learn " +
                   published + " exists. " + requestText();
        return "NOT CHECKING for updates \u2014 beacon fresh, " + lastCheck + ", so it has not asked whether " + published +
               " exists. Usually the tray app is not running (this build cannot say); confirm with the process list on that peer. " +
               requestText();
    }
    }
    return std::nullopt;
}

std::string age(Moment date, Moment now) {
    // The cast drops the part hour: 47 h 59 min reads "47h", and 71 h reads 71 / 24 = "2 days".
    const auto hours = std::chrono::duration_cast<std::chrono::hours>(now - date).count();
    if (hours < 48) return std::to_string(hours < 1 ? 1 : hours) + "h";
    return std::to_string(hours / 24) + " days";
}

}  // namespace vantle::FleetUpdatePolicy
