#pragma once

// The host and the port of a URL's authority, split as the origin and address checks read them.
// What each part may hold is the caller's rule.

#include <optional>
#include <string_view>

namespace vantle::URLAuthority {

struct HostAndPort {
    std::string_view host;                 // an IP literal keeps its brackets
    std::optional<std::string_view> port;  // the text after the colon, which may be empty
};

// "[...]" alone or followed by ":" and the port; otherwise the text before the first ":" and the
// text after it. Nothing for a "[" without its "]" or a "]" followed by anything but ":".
std::optional<HostAndPort> split(std::string_view authority) noexcept;

}  // namespace vantle::URLAuthority
