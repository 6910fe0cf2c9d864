#include "VantleDeviceProtocol/DeviceContinuityReceipt.h"

#include "VantleDeviceProtocol/DeviceDocumentJSON.h"
#include "VantlePlatform/Unicode.h"

namespace vantle {

namespace {

template <class E>
std::optional<std::string_view> optionalRawValue(const std::optional<E>& value) {
    if (!value) return std::nullopt;
    return rawValue(*value);
}

bool sameReceiptText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || Unicode::canonicallyEquivalent(*a, *b);
}

}  // namespace

BridgeJSONValue DeviceContinuityReceipt::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("schemaVersion", schemaVersion);
    object.set("generatedAt", generatedAt);
    object.set("project", project);
    object.set("appVersion", appVersion);
    object.set("appBundleIdentifier", appBundleIdentifier);
    object.set("appInstallation", rawValue(appInstallation));
    object.set("runningAppInstanceCount", runningAppInstanceCount);
    object.set("canonicalAppInstance", canonicalAppInstance);
    object.set("groupId", groupId);
    object.set("expectedGroupId", expectedGroupId);
    object.set("groupIdMatchesExpected", groupIdMatchesExpected);
    object.set("localDeviceKeyId", localDeviceKeyId);
    object.set("expectedDeviceKeyId", expectedDeviceKeyId);
    object.set("deviceKeyIdMatchesExpected", deviceKeyIdMatchesExpected);
    object.set("localDeviceProtection", optionalRawValue(localDeviceProtection));
    object.set("localRegistration", rawValue(localRegistration));
    object.set("storedReferenceMatch", storedReferenceMatch);
    object.set("partyId", partyId);
    object.set("partyDisplayName", partyDisplayName);
    if (partyRole) object.set("partyRole", vantle::rawValue(*partyRole));
    object.set("retainedPublicKeyState", rawValue(retainedPublicKeyState));
    object.set("custodyConfirmationState", rawValue(custodyConfirmationState));
    object.set("continuityState", rawValue(continuityState));
    object.set("nextAction", rawValue(nextAction));
    object.set("note", note);
    return object;
}

DeviceContinuityReceipt DeviceContinuityReceipt::decode(const nlohmann::json& object) {
    using namespace BridgeJSON;
    DeviceContinuityReceipt receipt;
    receipt.schemaVersion = requiredString(object, "schemaVersion");
    receipt.generatedAt = DeviceDocumentJSON::requiredDate(object, "generatedAt");
    receipt.project = requiredString(object, "project");
    receipt.appVersion = optionalString(object, "appVersion");
    receipt.appBundleIdentifier = optionalString(object, "appBundleIdentifier");
    receipt.appInstallation = requiredEnum<DeviceContinuityInstallation>(object, "appInstallation");
    receipt.runningAppInstanceCount = requiredInteger(object, "runningAppInstanceCount");
    receipt.canonicalAppInstance = requiredBool(object, "canonicalAppInstance");
    receipt.groupId = optionalString(object, "groupId");
    receipt.expectedGroupId = optionalString(object, "expectedGroupId");
    receipt.groupIdMatchesExpected = optionalBool(object, "groupIdMatchesExpected");
    receipt.localDeviceKeyId = optionalString(object, "localDeviceKeyId");
    receipt.expectedDeviceKeyId = optionalString(object, "expectedDeviceKeyId");
    receipt.deviceKeyIdMatchesExpected = optionalBool(object, "deviceKeyIdMatchesExpected");
    receipt.localDeviceProtection = optionalEnum<DeviceContinuityProtection>(object, "localDeviceProtection");
    receipt.localRegistration = requiredEnum<DeviceContinuityRegistration>(object, "localRegistration");
    receipt.storedReferenceMatch = requiredBool(object, "storedReferenceMatch");
    receipt.partyId = optionalString(object, "partyId");
    receipt.partyDisplayName = optionalString(object, "partyDisplayName");
    receipt.partyRole = optionalEnum<PartyRole>(object, "partyRole");
    receipt.retainedPublicKeyState = requiredEnum<DeviceContinuityPublicKeyState>(object, "retainedPublicKeyState");
    receipt.custodyConfirmationState = requiredEnum<DeviceContinuityCustodyState>(object, "custodyConfirmationState");
    receipt.continuityState = requiredEnum<DeviceContinuityState>(object, "continuityState");
    receipt.nextAction = requiredEnum<DeviceContinuityNextAction>(object, "nextAction");
    receipt.note = requiredString(object, "note");
    return receipt;
}

bool operator==(const DeviceContinuityReceipt& a, const DeviceContinuityReceipt& b) {
    const auto same = [](const std::string& x, const std::string& y) { return Unicode::canonicallyEquivalent(x, y); };
    return same(a.schemaVersion, b.schemaVersion) && a.generatedAt == b.generatedAt && same(a.project, b.project) &&
           sameReceiptText(a.appVersion, b.appVersion) && sameReceiptText(a.appBundleIdentifier, b.appBundleIdentifier) &&
           a.appInstallation == b.appInstallation && a.runningAppInstanceCount == b.runningAppInstanceCount &&
           a.canonicalAppInstance == b.canonicalAppInstance && sameReceiptText(a.groupId, b.groupId) &&
           sameReceiptText(a.expectedGroupId, b.expectedGroupId) && a.groupIdMatchesExpected == b.groupIdMatchesExpected &&
           sameReceiptText(a.localDeviceKeyId, b.localDeviceKeyId) &&
           sameReceiptText(a.expectedDeviceKeyId, b.expectedDeviceKeyId) &&
           a.deviceKeyIdMatchesExpected == b.deviceKeyIdMatchesExpected && a.localDeviceProtection == b.localDeviceProtection &&
           a.localRegistration == b.localRegistration && a.storedReferenceMatch == b.storedReferenceMatch &&
           sameReceiptText(a.partyId, b.partyId) && sameReceiptText(a.partyDisplayName, b.partyDisplayName) &&
           a.partyRole == b.partyRole && a.retainedPublicKeyState == b.retainedPublicKeyState &&
           a.custodyConfirmationState == b.custodyConfirmationState && a.continuityState == b.continuityState &&
           a.nextAction == b.nextAction && same(a.note, b.note);
}

}  // namespace vantle
