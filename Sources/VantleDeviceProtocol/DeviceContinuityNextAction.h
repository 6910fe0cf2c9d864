#pragma once

// What the person should do next about this machine's device identity. Two raw names are not the
// kebab-case of their case names: "preserve-identity-confirm-recovery-device" and
// "reconnect-or-enroll-this-mac".

#include "VantleDocuments/EnumNames.h"

#include <array>
#include <string_view>

namespace vantle {

enum class DeviceContinuityNextAction {
    useCanonicalInstance,
    inspectLocalRegistry,
    preserveIdentity,
    preserveAndConfirmRecoveryDevice,
    reconnectOrEnroll
};

// Its raw names, found by argument-dependent lookup.
constexpr auto enumNames(DeviceContinuityNextAction) {
    return std::to_array<EnumName<DeviceContinuityNextAction>>(
        {{DeviceContinuityNextAction::useCanonicalInstance, "use-canonical-instance"},
         {DeviceContinuityNextAction::inspectLocalRegistry, "inspect-local-registry"},
         {DeviceContinuityNextAction::preserveIdentity, "preserve-identity"},
         {DeviceContinuityNextAction::preserveAndConfirmRecoveryDevice, "preserve-identity-confirm-recovery-device"},
         {DeviceContinuityNextAction::reconnectOrEnroll, "reconnect-or-enroll-this-mac"}});
}

}  // namespace vantle
