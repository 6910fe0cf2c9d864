#pragma once

// The five code components of the bundle, in the built-in table that every check of the bundle's
// own code walks and that the code-signing policy must repeat exactly.

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace vantle {

struct CodeComponentContract {
    std::string codeIdentifier;
    std::string relativePath;
    std::string executableRelativePath;
    std::string bundleIdentifier;
    friend bool operator==(const CodeComponentContract&, const CodeComponentContract&) = default;
};

namespace CodeComponents {
// The component names in the order in which every caller walks them.
inline constexpr std::array<std::string_view, 5> walkOrder = {"main", "recoveryHelper", "cli", "viridid", "custodyBroker"};
inline constexpr std::string_view custodyBrokerCodeIdentifier = "brassfield.vantle.private.custody-broker.v1";
// The built-in table of the five components, built once.
const std::map<std::string, CodeComponentContract, std::less<>>& contracts();
}  // namespace CodeComponents

}  // namespace vantle
