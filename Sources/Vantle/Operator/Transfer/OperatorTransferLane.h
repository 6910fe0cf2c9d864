#pragma once

// `Vantle --operator-transfer <name> --to <destination-id>`: copies the stored value of one
// operator credential to a destination its catalog row declares, and answers with a value-free
// receipt. Nothing about where the value goes comes from the arguments but the destination's id.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::OperatorTransferLane {

inline constexpr std::string_view flag = "--operator-transfer";
inline constexpr std::string_view usageMessage = "Usage: Vantle --operator-transfer <name> --to <destination-id>";
inline constexpr std::size_t maximumErrorCharacters = 500;

// The lane, given its arguments (the flag first): writes the receipt or the error document and
// gives the status (64 for its grammar, 1 for a failed transfer).
int run(const std::vector<std::string>& arguments);

}  // namespace vantle::OperatorTransferLane
