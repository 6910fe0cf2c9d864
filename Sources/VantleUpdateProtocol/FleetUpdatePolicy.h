#pragma once

// Judges one computer's update standing against the published release, from the facts of its
// latest health beacon, and words it for the operator. Pure: no I/O, no state.

#include "VantleDocuments/EnumNames.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::FleetUpdatePolicy {

using Moment = std::chrono::system_clock::time_point;

// What one peer status row says of a computer's updates.
struct Facts {
    std::optional<std::string> appVersion;
    bool reportIsFresh = false;
    std::optional<std::string> updateTargetVersion;
    std::optional<std::string> updateFailureDomain;
    std::optional<std::int64_t> updateFailureCode;
    std::optional<bool> trayRunning;
    std::optional<Moment> lastUpdateCheck;
    std::optional<bool> updateAvailable;
};

struct Standing {
    enum class Case { refused, notChecking, current, pending, stalled, unknown };
    friend constexpr auto enumNames(Case) {
        return std::to_array<EnumName<Case>>({
            {Case::refused, "refused"},
            {Case::notChecking, "not-checking"},
            {Case::current, "current"},
            {Case::pending, "pending"},
            {Case::stalled, "stalled"},
            {Case::unknown, "unknown"},
        });
    }

    Case kind = Case::unknown;
    // refused: the failure's error domain and code.
    std::string domain;
    std::int64_t code = 0;
    // notChecking: the last check on record, and whether the tray app runs (absent: not said).
    std::optional<Moment> lastCheck;
    std::optional<bool> trayRunning;

    static Standing refused(std::string domain, std::int64_t code) { return {Case::refused, std::move(domain), code, {}, {}}; }
    static Standing notChecking(std::optional<Moment> lastCheck, std::optional<bool> trayRunning) {
        return {Case::notChecking, {}, 0, lastCheck, trayRunning};
    }
    static Standing of(Case kind) { return {kind, {}, 0, {}, {}}; }

    // Its word in the fleet receipt: "refused", "not-checking", "current", ...
    std::string_view text() const noexcept { return rawValue(kind); }

    friend bool operator==(const Standing&, const Standing&) = default;
};

// The first rule that matches, versions compared as exact text: no app version or no fresh report
// is unknown; the published version is current; a failure for the published version is refused;
// a tray app not running with no check in 1200 s, or any last check 7200 s old, is notChecking;
// behind for 86400 s with an update known to be available is stalled; otherwise pending.
Standing standing(const Facts& facts, std::string_view publishedVersion, std::optional<Moment> behindSince, Moment now);

// The operator's sentence for a standing; nothing for current.
std::optional<std::string> summary(const Standing& standing, std::string_view publishedVersion, Moment now);

// How long ago `date` was: whole hours ("1h" at least) below 48 hours, whole days from then on
// ("2 days"). A date in the future reads "1h".
std::string age(Moment date, Moment now);

}  // namespace vantle::FleetUpdatePolicy
