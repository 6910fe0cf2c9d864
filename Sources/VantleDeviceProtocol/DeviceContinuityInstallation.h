#pragma once

// Where the running app bundle lives.

#include "VantleDocuments/EnumNames.h"

#include <array>
#include <string_view>

namespace vantle {

enum class DeviceContinuityInstallation { systemApplications, userApplications, other };

// Its raw names, found by argument-dependent lookup.
constexpr auto enumNames(DeviceContinuityInstallation) {
    return std::to_array<EnumName<DeviceContinuityInstallation>>({{DeviceContinuityInstallation::systemApplications, "system-applications"},
                                                                  {DeviceContinuityInstallation::userApplications, "user-applications"},
                                                                  {DeviceContinuityInstallation::other, "other"}});
}

}  // namespace vantle
