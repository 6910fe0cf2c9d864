/*
 * Maps each policy to its window length and its wording, and compares policies by that length. A
 * new policy needs a case in both switches.
 */
#include "Vantle/HumanAccess/HumanAccessPolicy.h"

namespace vantle::HumanAccessPolicies {

std::chrono::seconds windowLength(HumanAccessPolicy policy) noexcept {
    switch (policy) {
    case HumanAccessPolicy::everyTime: return std::chrono::seconds(0);
    case HumanAccessPolicy::fiveMinutes: return std::chrono::seconds(300);
    case HumanAccessPolicy::fifteenMinutes: return std::chrono::seconds(900);
    case HumanAccessPolicy::thirtyMinutes: return std::chrono::seconds(1800);
    }
    // Reached only by a value outside the enumerators, which gets no window.
    return std::chrono::seconds(0);
}

std::string_view phrase(HumanAccessPolicy policy) noexcept {
    switch (policy) {
    case HumanAccessPolicy::everyTime: return "";
    case HumanAccessPolicy::fiveMinutes: return "5 minutes";
    case HumanAccessPolicy::fifteenMinutes: return "15 minutes";
    case HumanAccessPolicy::thirtyMinutes: return "30 minutes";
    }
    return "";
}

// Strictly longer: 900 against 300 seconds is true, equal policies give false.
bool isLonger(HumanAccessPolicy candidate, HumanAccessPolicy than) noexcept { return windowLength(candidate) > windowLength(than); }

}  // namespace vantle::HumanAccessPolicies
