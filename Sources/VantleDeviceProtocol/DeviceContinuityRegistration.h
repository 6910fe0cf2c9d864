#pragma once

// Whether this machine's device key id is registered in the group chosen for a project.

#include "VantleDocuments/EnumNames.h"

#include <array>
#include <string_view>

namespace vantle {

enum class DeviceContinuityRegistration { ambiguous, missingGroup, unregistered, registered };

// Its raw names, found by argument-dependent lookup.
constexpr auto enumNames(DeviceContinuityRegistration) {
    return std::to_array<EnumName<DeviceContinuityRegistration>>({{DeviceContinuityRegistration::ambiguous, "ambiguous"},
                                                                  {DeviceContinuityRegistration::missingGroup, "missing-group"},
                                                                  {DeviceContinuityRegistration::unregistered, "unregistered"},
                                                                  {DeviceContinuityRegistration::registered, "registered"}});
}

}  // namespace vantle
