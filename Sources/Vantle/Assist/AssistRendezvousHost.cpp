#include "Vantle/Assist/AssistRendezvousHost.h"

#include <algorithm>
#include <exception>

namespace vantle::AssistRendezvousHost {

bool isAcceptable(std::string_view host) noexcept {
    if (host.empty() || host.size() > 253 || host.front() == '-') return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
}

std::optional<std::string> configured(const UserDefaults& defaults) {
    std::optional<std::string> value;
    try {
        value = defaults.string(defaultsKey);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!value) return std::nullopt;
    const auto first = value->find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    const auto last = value->find_last_not_of(" \t");
    std::string host = value->substr(first, last - first + 1);
    if (!isAcceptable(host)) return std::nullopt;
    return host;
}

std::optional<std::string> configured() {
    try {
        return configured(UserDefaults::standard());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vantle::AssistRendezvousHost
