#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vantle {

// The shape of a group's membership. Raw values: "single-party", "dual-party-equal",
// "primary-successor".
enum class Formation { singleParty, dualPartyEqual, primarySuccessor };

inline constexpr std::array<Formation, 3> allFormations{Formation::singleParty, Formation::dualPartyEqual,
                                                        Formation::primarySuccessor};

std::string_view rawValue(Formation formation) noexcept;
std::optional<Formation> formationFromRawValue(std::string_view text) noexcept;
// The texts that present a formation when a person chooses how to set up a group.
std::string_view onboardingLabel(Formation formation) noexcept;
std::string_view onboardingDetail(Formation formation) noexcept;

}  // namespace vantle
