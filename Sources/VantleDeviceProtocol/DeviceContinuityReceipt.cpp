/*
 * Decides whether two receipts are equal, taking texts by canonical Unicode equivalence and dates,
 * counts, flags and enumerations by plain equality. Equal receipts can therefore still hold
 * different bytes, for instance when one spells a display name with a precomposed letter and the
 * other with a combining mark.
 */
#include "VantleDeviceProtocol/DeviceContinuityReceipt.h"

#include "VantlePlatform/Text/Unicode.h"

namespace vantle {

namespace {

template <class E>
std::optional<std::string_view> optionalRawValue(const std::optional<E>& value) {
    if (!value) return std::nullopt;
    return rawValue(*value);
}

bool sameReceiptText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // Absent equals only absent, never an empty text. Past this line either both are present or
    // neither is.
    if (a.has_value() != b.has_value()) return false;
    return !a || Unicode::canonicallyEquivalent(*a, *b);
}

}  // namespace

bool operator==(const DeviceContinuityReceipt& a, const DeviceContinuityReceipt& b) {
    const auto same = [](const std::string& x, const std::string& y) { return Unicode::canonicallyEquivalent(x, y); };
    // The list is kept by hand, so a field added to the struct goes uncompared until it is added
    // here. generatedAt counts, so the same findings at two times are unequal, and an absent match
    // flag differs from false.
    return same(a.schemaVersion, b.schemaVersion) && a.generatedAt == b.generatedAt && same(a.project, b.project) &&
           sameReceiptText(a.appVersion, b.appVersion) && sameReceiptText(a.appBundleIdentifier, b.appBundleIdentifier) &&
           a.appInstallation == b.appInstallation && a.runningAppInstanceCount == b.runningAppInstanceCount &&
           a.canonicalAppInstance == b.canonicalAppInstance && sameReceiptText(a.groupId, b.groupId) &&
           sameReceiptText(a.expectedGroupId, b.expectedGroupId) && a.groupIdMatchesExpected == b.groupIdMatchesExpected &&
           sameReceiptText(a.localDeviceKeyId, b.localDeviceKeyId) && sameReceiptText(a.expectedDeviceKeyId, b.expectedDeviceKeyId) &&
           a.deviceKeyIdMatchesExpected == b.deviceKeyIdMatchesExpected && a.localDeviceProtection == b.localDeviceProtection &&
           a.localRegistration == b.localRegistration && a.storedReferenceMatch == b.storedReferenceMatch &&
           sameReceiptText(a.partyId, b.partyId) && sameReceiptText(a.partyDisplayName, b.partyDisplayName) && a.partyRole == b.partyRole &&
           a.retainedPublicKeyState == b.retainedPublicKeyState && a.custodyConfirmationState == b.custodyConfirmationState &&
           a.continuityState == b.continuityState && a.nextAction == b.nextAction && same(a.note, b.note);
}

}  // namespace vantle
