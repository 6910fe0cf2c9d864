/*
 * Converts outcomes to wire names and back through one table indexed by the enum's code.
 */
#include "VantleCustodyProtocol/CustodyOutcome.h"

#include <array>

namespace vantle {

namespace {
// Order must follow the enum: "found" is at index 2, the code of CustodyOutcome::found.
constexpr std::array<std::string_view, 9> outcomeNames = {"present", "listed", "found", "missing", "created",
                                                          "replaced", "deleted", "conflict", "refused"};
}  // namespace

std::string_view wireName(CustodyOutcome outcome) noexcept { return outcomeNames[static_cast<std::size_t>(outcome)]; }

std::optional<CustodyOutcome> custodyOutcome(std::string_view name) noexcept {
    for (std::size_t i = 0; i < outcomeNames.size(); ++i)
        if (outcomeNames[i] == name) return static_cast<CustodyOutcome>(i);
    // Matching is exact, so "Found" gives nothing.
    return std::nullopt;
}

}  // namespace vantle
