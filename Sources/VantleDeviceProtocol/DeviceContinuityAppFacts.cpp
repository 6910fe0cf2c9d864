/*
 * Compares two sets of app facts, texts by canonical equivalence and the rest exactly.
 */
#include "VantleDeviceProtocol/DeviceContinuityAppFacts.h"

#include "VantlePlatform/Text/Unicode.h"

namespace vantle {

namespace {

bool sameOptionalAppText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Presence already agrees here, so a present a means b can be dereferenced too. An absent
    // version differs from an empty one.
    return !a || Unicode::canonicallyEquivalent(*a, *b);
}

}  // namespace

bool operator==(const DeviceContinuityAppFacts& a, const DeviceContinuityAppFacts& b) {
    return sameOptionalAppText(a.version, b.version) && sameOptionalAppText(a.bundleIdentifier, b.bundleIdentifier) &&
           a.installation == b.installation && a.runningInstanceCount == b.runningInstanceCount &&
           a.canonicalInstance == b.canonicalInstance;
}

}  // namespace vantle
