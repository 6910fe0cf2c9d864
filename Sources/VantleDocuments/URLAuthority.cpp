/*
 * Cuts an authority into views of the caller's own text, which must outlive the result.
 */
#include "VantleDocuments/URLAuthority.h"

namespace vantle::URLAuthority {

std::optional<HostAndPort> split(std::string_view authority) noexcept {
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view host = authority.substr(0, close + 1);
        // For "[::1]:8080", close is 4, so rest is ":8080" and the port is "8080".
        const std::string_view rest = authority.substr(close + 1);
        if (rest.empty()) return HostAndPort{host, std::nullopt};
        if (rest.front() != ':') return std::nullopt;
        return HostAndPort{host, rest.substr(1)};
    }
    // The first colon decides: "a:1:2" gives "a" and "1:2".
    const std::size_t colon = authority.find(':');
    if (colon == std::string_view::npos) return HostAndPort{authority, std::nullopt};
    return HostAndPort{authority.substr(0, colon), authority.substr(colon + 1)};
}

}  // namespace vantle::URLAuthority
