#pragma once

#include "VantleDocuments/EnumNames.h"

#include <array>
#include <optional>
#include <string_view>

namespace vantle {

// The shape of a group's membership. Raw values: "single-party", "dual-party-equal",
// "primary-successor".
enum class Formation { singleParty, dualPartyEqual, primarySuccessor };

constexpr auto enumNames(Formation) {
    return std::to_array<EnumName<Formation>>({
        {Formation::singleParty, "single-party"},
        {Formation::dualPartyEqual, "dual-party-equal"},
        {Formation::primarySuccessor, "primary-successor"},
    });
}

inline constexpr auto allFormations = allValues<Formation>();

// The texts that present a formation when a person chooses how to set up a group.
std::string_view onboardingLabel(Formation formation) noexcept;
std::string_view onboardingDetail(Formation formation) noexcept;

}  // namespace vantle
