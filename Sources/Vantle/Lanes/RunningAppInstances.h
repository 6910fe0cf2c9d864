#pragma once

// How many instances of the app run for this user, as the lanes that report on the app count
// them (the device continuity receipt, the peer health report). Every copy of the app, wherever
// it is installed, shares the user's one GUI instance lock (GUIInstanceOwnership), so at most one
// runs; when no GUI runs, the asking lane's own run stands for the instance.

#include <cstdint>

namespace vantle::RunningAppInstances {

constexpr std::int64_t count() noexcept { return 1; }

}  // namespace vantle::RunningAppInstances
