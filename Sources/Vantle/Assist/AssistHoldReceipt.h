#pragma once

// Why assist is held down on this computer: "assist-hold.json" of the assist store folder, one
// object {"reason":"<raw reason>"}. The tunnel daemon records the reason after a failed pass and
// removes the file after a successful one; the peer-health collector reads it. An absent,
// unreadable or unknown receipt reads as "not held down". Best effort: nothing here reports a
// failure, takes a lock or creates the folder; the file is replaced whole by a rename (0600).

#include "VantleAssistProtocol/AssistCut.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace vantle::AssistHoldReceipt {

inline constexpr std::string_view fileName = "assist-hold.json";

// The folder is the assist store's when none is given. Never throw.
std::optional<AssistHoldReason> current(const std::optional<std::filesystem::path>& directory = std::nullopt) noexcept;
// Writes the receipt unless it already names this reason.
void record(AssistHoldReason reason, const std::optional<std::filesystem::path>& directory = std::nullopt) noexcept;
void clear(const std::optional<std::filesystem::path>& directory = std::nullopt) noexcept;

}  // namespace vantle::AssistHoldReceipt
