#pragma once

// What the person should do next about this machine's device identity. Two raw names are not the
// kebab-case of their case names: "preserve-identity-confirm-recovery-device" and
// "reconnect-or-enroll-this-mac".

#include "VantleDeviceProtocol/ContinuityEnumNames.h"

#include <array>
#include <string_view>
#include <utility>

namespace vantle {

enum class DeviceContinuityNextAction { useCanonicalInstance, inspectLocalRegistry, preserveIdentity, preserveAndConfirmRecoveryDevice, reconnectOrEnroll };

template <>
struct ContinuityEnumNames::Table<DeviceContinuityNextAction> {
    static constexpr std::array<std::pair<DeviceContinuityNextAction, std::string_view>, 5> names{{
        {DeviceContinuityNextAction::useCanonicalInstance, "use-canonical-instance"},
        {DeviceContinuityNextAction::inspectLocalRegistry, "inspect-local-registry"},
        {DeviceContinuityNextAction::preserveIdentity, "preserve-identity"},
        {DeviceContinuityNextAction::preserveAndConfirmRecoveryDevice, "preserve-identity-confirm-recovery-device"},
        {DeviceContinuityNextAction::reconnectOrEnroll, "reconnect-or-enroll-this-mac"},
    }};
};
static_assert(ContinuityEnumNames::namesAreDistinct(ContinuityEnumNames::Table<DeviceContinuityNextAction>::names));

}  // namespace vantle
