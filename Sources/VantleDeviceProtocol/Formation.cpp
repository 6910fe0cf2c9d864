/*
 * Maps each Formation to the fixed label and explanatory sentence that setup shows for it.
 */
#include "VantleDeviceProtocol/Formation.h"

namespace vantle {

std::string_view onboardingLabel(Formation formation) noexcept {
    switch (formation) {
    case Formation::singleParty: return "Just me";
    case Formation::dualPartyEqual: return "Me and a partner";
    case Formation::primarySuccessor: return "Me, with a backup person";
    }
    // Reached only by a value outside the three enumerators, such as one made by a cast. Without a
    // default case, compilers can warn when a new enumerator has no text.
    return "";
}

std::string_view onboardingDetail(Formation formation) noexcept {
    switch (formation) {
    case Formation::singleParty: return "one person, on one or more of their own devices.";
    case Formation::dualPartyEqual: return "we can each recover everything on our own.";
    case Formation::primarySuccessor: return "I run things; they take over if I can't.";
    }
    return "";
}

}  // namespace vantle
