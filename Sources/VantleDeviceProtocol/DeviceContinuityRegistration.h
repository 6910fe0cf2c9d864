#pragma once

// Whether this machine's device key id is registered in the group chosen for a project.

#include "VantleDeviceProtocol/ContinuityEnumNames.h"

#include <array>
#include <string_view>
#include <utility>

namespace vantle {

enum class DeviceContinuityRegistration { ambiguous, missingGroup, unregistered, registered };

template <>
struct ContinuityEnumNames::Table<DeviceContinuityRegistration> {
    static constexpr std::array<std::pair<DeviceContinuityRegistration, std::string_view>, 4> names{{
        {DeviceContinuityRegistration::ambiguous, "ambiguous"},
        {DeviceContinuityRegistration::missingGroup, "missing-group"},
        {DeviceContinuityRegistration::unregistered, "unregistered"},
        {DeviceContinuityRegistration::registered, "registered"},
    }};
};
static_assert(ContinuityEnumNames::namesAreDistinct(ContinuityEnumNames::Table<DeviceContinuityRegistration>::names));

}  // namespace vantle
