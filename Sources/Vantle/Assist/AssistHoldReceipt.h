#pragma once

// Why assist is held down on this computer, as the tunnel daemon leaves it in "assist-hold.json"
// of the assist store folder: an object whose "reason" is an assist hold reason's text. Writing it
// belongs to the daemon; the health report only reads it.

#include "VantleAssistProtocol/AssistCut.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace vantle::AssistHoldReceipt {

inline constexpr std::string_view fileName = "assist-hold.json";

// The reason in the folder's receipt; nothing when the file is absent, unreadable, not an object,
// or its reason is missing or unknown. Never throws.
std::optional<AssistHoldReason> current(const std::filesystem::path& directory) noexcept;

}  // namespace vantle::AssistHoldReceipt
