#pragma once

// `Vantle --operator-list`: the value-free inventory of every operator credential, one document.

#include <string>
#include <string_view>
#include <vector>

namespace vantle::OperatorInventoryLane {

inline constexpr std::string_view flag = "--operator-list";
inline constexpr std::string_view usageMessage = "Usage: Vantle --operator-list";
inline constexpr std::string_view failureMessage = "Could not read the value-free operator credential inventory";

// The lane, given its arguments (the flag first): writes the inventory and gives its status.
int run(const std::vector<std::string>& arguments);

}  // namespace vantle::OperatorInventoryLane
