#pragma once

// Where the running app bundle lives.

#include "VantleDeviceProtocol/ContinuityEnumNames.h"

#include <array>
#include <string_view>
#include <utility>

namespace vantle {

enum class DeviceContinuityInstallation { systemApplications, userApplications, other };

template <>
struct ContinuityEnumNames::Table<DeviceContinuityInstallation> {
    static constexpr std::array<std::pair<DeviceContinuityInstallation, std::string_view>, 3> names{{
        {DeviceContinuityInstallation::systemApplications, "system-applications"},
        {DeviceContinuityInstallation::userApplications, "user-applications"},
        {DeviceContinuityInstallation::other, "other"},
    }};
};
static_assert(ContinuityEnumNames::namesAreDistinct(ContinuityEnumNames::Table<DeviceContinuityInstallation>::names));

}  // namespace vantle
