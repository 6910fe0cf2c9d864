#pragma once

// The value-free answer to one question for one project: does this machine still hold the device
// identity under which it is registered in the project's group, and what should the person do
// next? It carries ids, display names, app facts and states, never key material or a secret, and a
// fixed note saying what it does not prove. Only DeviceContinuityResolver builds one; the
// continuity lane prints it with the bridge encoder.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDeviceProtocol/DeviceContinuityCustodyState.h"
#include "VantleDeviceProtocol/DeviceContinuityInstallation.h"
#include "VantleDeviceProtocol/DeviceContinuityNextAction.h"
#include "VantleDeviceProtocol/DeviceContinuityProtection.h"
#include "VantleDeviceProtocol/DeviceContinuityPublicKeyState.h"
#include "VantleDeviceProtocol/DeviceContinuityRegistration.h"
#include "VantleDeviceProtocol/DeviceContinuityState.h"
#include "VantleDeviceProtocol/PartyRole.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

struct DeviceContinuityReceipt {
    static constexpr std::string_view schemaVersionLabel = "vantle.device-continuity-receipt.v1";
    static constexpr std::string_view fixedNote =
        "This local receipt does not prove operator-side public-key retention, app presentation, a human decision, "
        "an assist grant or tunnel, or recovery readiness.";

    std::string schemaVersion{schemaVersionLabel};
    BridgeDate generatedAt{};
    std::string project;
    std::optional<std::string> appVersion;
    std::optional<std::string> appBundleIdentifier;
    DeviceContinuityInstallation appInstallation = DeviceContinuityInstallation::other;
    std::int64_t runningAppInstanceCount = 0;
    bool canonicalAppInstance = false;
    std::optional<std::string> groupId;  // absent when no group was chosen for the project
    std::optional<std::string> expectedGroupId;
    std::optional<bool> groupIdMatchesExpected;  // absent when no group id was expected
    std::optional<std::string> localDeviceKeyId;
    std::optional<std::string> expectedDeviceKeyId;
    std::optional<bool> deviceKeyIdMatchesExpected;  // absent when no device key id was expected
    std::optional<DeviceContinuityProtection> localDeviceProtection;
    DeviceContinuityRegistration localRegistration = DeviceContinuityRegistration::missingGroup;
    bool storedReferenceMatch = false;
    // The party that holds this machine's device row: all three present, or all three absent.
    std::optional<std::string> partyId;
    std::optional<std::string> partyDisplayName;
    std::optional<PartyRole> partyRole;
    DeviceContinuityPublicKeyState retainedPublicKeyState = DeviceContinuityPublicKeyState::unavailable;
    DeviceContinuityCustodyState custodyConfirmationState = DeviceContinuityCustodyState::unavailable;
    DeviceContinuityState continuityState = DeviceContinuityState::unknown;
    DeviceContinuityNextAction nextAction = DeviceContinuityNextAction::useCanonicalInstance;
    std::string note{fixedNote};

    // One object keyed by the field names: absent optionals left out (never null), enumerations as
    // their raw names, generatedAt as the bridge's ISO date. The bridge encoder sorts the keys.
    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(
            field("schemaVersion", &DeviceContinuityReceipt::schemaVersion),
            field("generatedAt", &DeviceContinuityReceipt::generatedAt, DocumentFields::WrittenFormDate{}),
            field("project", &DeviceContinuityReceipt::project), field("appVersion", &DeviceContinuityReceipt::appVersion),
            field("appBundleIdentifier", &DeviceContinuityReceipt::appBundleIdentifier),
            field("appInstallation", &DeviceContinuityReceipt::appInstallation),
            field("runningAppInstanceCount", &DeviceContinuityReceipt::runningAppInstanceCount),
            field("canonicalAppInstance", &DeviceContinuityReceipt::canonicalAppInstance),
            field("groupId", &DeviceContinuityReceipt::groupId), field("expectedGroupId", &DeviceContinuityReceipt::expectedGroupId),
            field("groupIdMatchesExpected", &DeviceContinuityReceipt::groupIdMatchesExpected),
            field("localDeviceKeyId", &DeviceContinuityReceipt::localDeviceKeyId),
            field("expectedDeviceKeyId", &DeviceContinuityReceipt::expectedDeviceKeyId),
            field("deviceKeyIdMatchesExpected", &DeviceContinuityReceipt::deviceKeyIdMatchesExpected),
            field("localDeviceProtection", &DeviceContinuityReceipt::localDeviceProtection),
            field("localRegistration", &DeviceContinuityReceipt::localRegistration),
            field("storedReferenceMatch", &DeviceContinuityReceipt::storedReferenceMatch),
            field("partyId", &DeviceContinuityReceipt::partyId), field("partyDisplayName", &DeviceContinuityReceipt::partyDisplayName),
            field("partyRole", &DeviceContinuityReceipt::partyRole),
            field("retainedPublicKeyState", &DeviceContinuityReceipt::retainedPublicKeyState),
            field("custodyConfirmationState", &DeviceContinuityReceipt::custodyConfirmationState),
            field("continuityState", &DeviceContinuityReceipt::continuityState), field("nextAction", &DeviceContinuityReceipt::nextAction),
            field("note", &DeviceContinuityReceipt::note));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // The same keys back. Throws DocumentError for a missing or mistyped required
    // member, and dataCorrupted for a text that names no case of its enumeration or a date in
    // another form. Unknown keys are ignored; schemaVersion and note are taken as they stand.
    static DeviceContinuityReceipt decode(const nlohmann::json& object) { return DocumentFields::decode<DeviceContinuityReceipt>(object); }

    // All 25 fields; texts are equal when they are canonically equivalent Unicode.
    friend bool operator==(const DeviceContinuityReceipt& a, const DeviceContinuityReceipt& b);
};

}  // namespace vantle
