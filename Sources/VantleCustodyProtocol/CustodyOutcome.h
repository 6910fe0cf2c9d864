/*
 * Defines the broker's possible answers and pairs each with its text name.
 */
#pragma once

#include "VantleDocuments/EnumNames.h"

#include <array>
#include <optional>
#include <string_view>

namespace vantle {

// What the broker answers; the code of a case is its place.
enum class CustodyOutcome { present, listed, found, missing, created, replaced, deleted, conflict, refused };

// The unnamed argument only selects the overload by type. The names repeat the table in
// CustodyOutcome.cpp, so a new outcome must be added to the enum and to both lists.
constexpr auto enumNames(CustodyOutcome) {
    return std::to_array<EnumName<CustodyOutcome>>({
        {CustodyOutcome::present, "present"},
        {CustodyOutcome::listed, "listed"},
        {CustodyOutcome::found, "found"},
        {CustodyOutcome::missing, "missing"},
        {CustodyOutcome::created, "created"},
        {CustodyOutcome::replaced, "replaced"},
        {CustodyOutcome::deleted, "deleted"},
        {CustodyOutcome::conflict, "conflict"},
        {CustodyOutcome::refused, "refused"},
    });
}

}  // namespace vantle
