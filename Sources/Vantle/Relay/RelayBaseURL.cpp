/*
 * Turns the installed relay setting into either a usable URL or a sentence saying why there is
 * none. Both public getters go through the same reading, which fills at most one of its two
 * fields, and each call reads the setting afresh, so nothing is cached here. The acceptance check
 * cuts the text into host, port and path and gives each to its own check.
 */
#include "Vantle/Relay/RelayBaseURL.h"

#include "VantlePlatform/Files/InstallSettings.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <string_view>

namespace vantle {

RelayNotSetError::RelayNotSetError() : Error(RelayBaseURL::unavailableSentence()) {}

namespace RelayBaseURL {

namespace {

constexpr std::string_view secureScheme = "https://";
constexpr std::size_t longestURL = 2048;

bool isRelayHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}
bool isRelayHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isAcceptableRelayHost(std::string_view host) {
    if (host.empty()) return false;
    if (host.front() == '[') {
        // A size under 3 means nothing stands between the brackets, as in "[]".
        if (host.size() < 3 || host.back() != ']') return false;
        for (char c : host.substr(1, host.size() - 2))
            if (!isRelayHexDigit(c) && c != ':' && c != '.') return false;
        return true;
    }
    if (host.front() == '-' || host.front() == '.' || host.size() > 253) return false;
    for (char c : host)
        if (!isRelayHostCharacter(c)) return false;
    return true;
}

bool isAcceptableRelayPort(std::string_view port) {
    // Five digits keep the sum at 99999 or less, so it cannot overflow; the range check then
    // refuses 0 and 65536 to 99999.
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

bool isAcceptableRelayPath(std::string_view path) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '%') {
            // The bounds test comes first: "%2" has size 2, so i + 2 is out of range and neither
            // digit is read.
            if (i + 2 >= path.size() || !isRelayHexDigit(path[i + 1]) || !isRelayHexDigit(path[i + 2])) return false;
            i += 2;
            continue;
        }
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                                c == '_' || c == '~' || c == '/';
        if (!unreserved) return false;
    }
    return true;
}

struct Reading {
    std::string url;
    std::string problem;
};

Reading readSetting() {
#if defined(VANTLE_TEST_HOOKS)
    if (auto url = TestHooks::relayBaseURLOverride()) return {*url, {}};
#endif
    std::optional<std::string> setting;
    try {
        setting = InstallSettings::read(InstallSettings::relayURL);
    } catch (const InstallSettingError& refused) {
        return {{}, std::string(refused.what()) + " " + std::string(howToSet)};
    }
    if (!setting) return {{}, std::string(notSetSentence) + " " + std::string(howToSet)};
    // Only TLS to the relay: a setting of any other form counts as none.
    if (!isAcceptable(*setting))
        return {{},
                InstallSettings::file(InstallSettings::relayURL).string() + " is not used: it does not hold an https URL. " +
                    std::string(howToSet)};
    return {*setting, {}};
}

}  // namespace

bool isAcceptable(std::string_view url) noexcept {
    if (url.size() > longestURL || !url.starts_with(secureScheme)) return false;
    const std::string_view rest = url.substr(secureScheme.size());
    const std::size_t slash = rest.find('/');
    // Without a slash, find gives npos and the whole rest is the authority. A "?", "#" or "@" is
    // not split off, so the character checks refuse it.
    const std::string_view authority = rest.substr(0, slash);
    if (authority.empty()) return false;
    const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    std::string_view host = authority;
    std::string_view port;
    const std::size_t colon = authority.rfind(':');
    // In "[::1]:8443" the last colon, at 5, follows the bracket at 4 and starts a port; in "[::1]"
    // the last colon, at 2, is part of the address. An unclosed bracket makes rfind give npos, so
    // nothing is split and the host check refuses it.
    if (colon != std::string_view::npos && (authority.front() != '[' || authority.rfind(']') < colon)) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        // A colon with nothing after it is refused here, since an empty port fails.
        if (!isAcceptableRelayPort(port)) return false;
    }
    return isAcceptableRelayHost(host) && isAcceptableRelayPath(path);
}

std::string current() { return readSetting().url; }

std::string unavailableSentence() { return readSetting().problem; }

}  // namespace RelayBaseURL

}  // namespace vantle
