/*
 * Ties five verdicts to the raw names that generic enum code finds through enumNames, so a value
 * and its text are kept in one table.
 */
#pragma once

// The overall verdict of a device continuity receipt.

#include "VantleDocuments/EnumNames.h"

#include <array>
#include <string_view>

namespace vantle {

enum class DeviceContinuityState { unknown, matchingLegacyIdOnly, enrolled, mismatchOrMissing, custodyConfirmed };

// Its raw names, found by argument-dependent lookup.
constexpr auto enumNames(DeviceContinuityState) {
    // The text differs from the enumerator spelling (matchingLegacyIdOnly is
    // "matching-legacy-id-only"), so it is written out row by row, and nothing in this function
    // notices an enumerator left without a row.
    return std::to_array<EnumName<DeviceContinuityState>>({{DeviceContinuityState::unknown, "unknown"},
                                                           {DeviceContinuityState::matchingLegacyIdOnly, "matching-legacy-id-only"},
                                                           {DeviceContinuityState::enrolled, "enrolled"},
                                                           {DeviceContinuityState::mismatchOrMissing, "mismatch-or-missing"},
                                                           {DeviceContinuityState::custodyConfirmed, "custody-confirmed"}});
}

}  // namespace vantle
