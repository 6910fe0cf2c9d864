#pragma once

// The rendezvous connector this computer's tunnels dial out to: its host name is a setting of the
// person's (the user default "assistRendezvousHost" in ~/.config/Vantle/defaults.json) with no
// built-in value, since an approval hands the requester that host and this computer's tunnel then
// dials it. Its SSH user is fixed.

#include "VantlePlatform/UserDefaults.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantle::AssistRendezvousHost {

inline constexpr std::string_view defaultsKey = "assistRendezvousHost";
inline constexpr std::string_view connectorUser = "vt-assist-connector";
// What an approval says when the setting is missing or unusable.
inline constexpr std::string_view missingMessage =
    "No rendezvous connector host is set. Set \"assistRendezvousHost\" in ~/.config/Vantle/defaults.json to the "
    "connector's host name, then approve again.";

// A host name or IPv4 address of letters, digits, "." and "-", not beginning with "-", at most
// 253 characters: the only hosts a grant may carry, since ssh receives it as an argument.
bool isAcceptable(std::string_view host) noexcept;

// The setting, trimmed of blanks, when it is acceptable; nothing when absent, unreadable or not.
std::optional<std::string> configured(const UserDefaults& defaults);
// The same from the person's standard store; nothing without a home.
std::optional<std::string> configured();

}  // namespace vantle::AssistRendezvousHost
