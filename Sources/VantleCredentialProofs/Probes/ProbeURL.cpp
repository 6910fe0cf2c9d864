#include "VantleCredentialProofs/Probes/ProbeURL.h"

#include "VantleDocuments/URLAuthority.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

namespace {

bool isHexDigit(char c) noexcept { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// RFC 3986's unreserved, reserved and "%" characters, with the braces a template would use.
bool isURLCharacter(char c) noexcept {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f) return false;
    switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '|': return false;
    default: return true;
    }
}

// A host name as the resolver and the TLS check take it, with nothing to decode: labels of 1 to 63
// letters, digits and hyphens, dots between, no dot at the end. A percent escape or any other
// character would let the approved text and the host reached differ.
bool isPlainDNSHost(std::string_view host) noexcept {
    if (host.empty() || host.size() > 253) return false;
    std::size_t labelLength = 0;
    for (char c : host) {
        if (c == '.') {
            if (labelLength == 0) return false;
            labelLength = 0;
            continue;
        }
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-') return false;
        if (++labelLength > 63) return false;
    }
    return labelLength > 0;
}

// Whether the resolver and libcurl would read the host as an IPv4 address rather than a name: its
// last label is a number in any of the forms inet_aton takes (decimal, "0" octal, "0x" hex). Such
// a host may be written in many ways that all reach one address (2130706433, 0x7f.1, 0177.0.0.1,
// 127.1 are all 127.0.0.1), so only one spelling of it is let through.
bool looksNumeric(std::string_view host) noexcept {
    const std::size_t dot = host.rfind('.');
    std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        last.remove_prefix(2);
        for (char c : last)
            if (!isHexDigit(c)) return false;
        return true;
    }
    return !last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos;
}

// Four decimal parts of 0 to 255 without leading zeros: the one spelling of an IPv4 address that
// reads as the address libcurl connects to.
bool isCanonicalDottedQuad(std::string_view host) noexcept {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        const std::string_view part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
        if (part.size() > 1 && part[0] == '0') return false;
        int value = 0;
        for (char c : part) value = value * 10 + (c - '0');
        if (value > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

// "[" hex digits, colons and the dots of an embedded IPv4 address "]", with at least one colon; no
// zone, no escape.
bool isIPv6Literal(std::string_view host) noexcept {
    if (host.size() < 4 || !host.starts_with('[') || !host.ends_with(']')) return false;
    const std::string_view inside = host.substr(1, host.size() - 2);
    if (inside.find(':') == std::string_view::npos) return false;
    for (char c : inside)
        if (!isHexDigit(c) && c != ':' && c != '.') return false;
    return true;
}

// The 16 bytes of the address inside an IPv6 literal's brackets, in the text forms of RFC 4291:
// eight groups of one to four hex digits, at most one "::" standing for one or more zero groups,
// and the last two groups optionally written as a canonical dotted quad. Nothing for any other text.
std::optional<std::array<std::uint8_t, 16>> ipv6Bytes(std::string_view text) noexcept {
    std::array<std::uint16_t, 8> groups{};
    // The groups of one side of "::": a dotted quad is allowed only at the very end of the text.
    const auto readGroups = [](std::string_view side, bool mayEndInQuad, std::vector<std::uint16_t>& into) {
        if (side.empty()) return true;
        std::size_t start = 0;
        while (true) {
            const std::size_t colon = side.find(':', start);
            const std::string_view piece = side.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
            if (colon == std::string_view::npos && mayEndInQuad && piece.find('.') != std::string_view::npos) {
                if (!isCanonicalDottedQuad(piece)) return false;
                std::array<std::uint16_t, 4> parts{};
                std::size_t at = 0;
                for (std::uint16_t& part : parts) {
                    const std::size_t dot = piece.find('.', at);
                    for (char c : piece.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at))
                        part = static_cast<std::uint16_t>(part * 10 + (c - '0'));
                    at = dot + 1;
                }
                into.push_back(static_cast<std::uint16_t>(parts[0] << 8 | parts[1]));
                into.push_back(static_cast<std::uint16_t>(parts[2] << 8 | parts[3]));
                return true;
            }
            if (piece.empty() || piece.size() > 4) return false;
            std::uint16_t value = 0;
            for (char c : piece) {
                if (!isHexDigit(c)) return false;
                value = static_cast<std::uint16_t>(value * 16 +
                                                   (std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0' : (c | 0x20) - 'a' + 10));
            }
            into.push_back(value);
            if (colon == std::string_view::npos) return true;
            start = colon + 1;
        }
    };
    std::vector<std::uint16_t> head;
    std::vector<std::uint16_t> tail;
    const std::size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        if (!readGroups(text, true, head) || head.size() != 8) return std::nullopt;
    } else {
        if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
        const std::string_view after = text.substr(gap + 2);
        if (!readGroups(text.substr(0, gap), false, head) || !readGroups(after, true, tail) || head.size() + tail.size() > 7)
            return std::nullopt;
    }
    std::copy(head.begin(), head.end(), groups.begin());
    std::copy(tail.begin(), tail.end(), groups.end() - static_cast<std::ptrdiff_t>(tail.size()));
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t index = 0; index < groups.size(); ++index) {
        bytes[2 * index] = static_cast<std::uint8_t>(groups[index] >> 8);
        bytes[2 * index + 1] = static_cast<std::uint8_t>(groups[index] & 0xff);
    }
    return bytes;
}

char lowerASCII(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool isUnreadableNumericHost(std::string_view host) noexcept { return looksNumeric(host) && !isCanonicalDottedQuad(host); }

bool isIPv4InIPv6Host(std::string_view host) noexcept {
    if (!isIPv6Literal(host)) return false;
    const auto bytes = ipv6Bytes(host.substr(1, host.size() - 2));
    if (!bytes) return false;
    for (std::size_t index = 0; index < 10; ++index)
        if ((*bytes)[index] != 0) return false;
    // ::ffff:0:0/96, mapped: the socket layer connects it to the IPv4 address it holds.
    if ((*bytes)[10] == 0xff && (*bytes)[11] == 0xff) return true;
    if ((*bytes)[10] != 0 || (*bytes)[11] != 0) return false;
    // ::/96, compatible (deprecated), but for :: and ::1 themselves.
    return (*bytes)[12] != 0 || (*bytes)[13] != 0 || (*bytes)[14] != 0 || (*bytes)[15] > 1;
}

bool probeHostsEqual(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t index = 0; index < a.size(); ++index) {
        if (lowerASCII(a[index]) != lowerASCII(b[index])) return false;
    }
    return true;
}

std::optional<ProbeURL> ProbeURL::parse(std::string_view text) {
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (!isURLCharacter(text[index])) return std::nullopt;
        if (text[index] == '%' && (index + 2 >= text.size() || !isHexDigit(text[index + 1]) || !isHexDigit(text[index + 2])))
            return std::nullopt;
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view scheme = text.substr(0, colon);
    if (std::isalpha(static_cast<unsigned char>(scheme[0])) == 0) return std::nullopt;
    for (char c : scheme) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));

    ProbeURL url;
    url.scheme = std::string(scheme);
    std::string_view hostAndPort = authority;
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        url.hasUserInfo = true;
        hostAndPort = authority.substr(at + 1);
    }
    // A second colon outside brackets stays in the port, whose digit check refuses it.
    const std::optional<URLAuthority::HostAndPort> parts = URLAuthority::split(hostAndPort);
    if (!parts) return std::nullopt;
    const std::string_view host = parts->host;
    const std::optional<std::string_view> port = parts->port;
    if (!isPlainDNSHost(host) && !isIPv6Literal(host)) return std::nullopt;
    if (isIPv6Literal(host) && !ipv6Bytes(host.substr(1, host.size() - 2))) return std::nullopt;
    if (isUnreadableNumericHost(host) || isIPv4InIPv6Host(host)) return std::nullopt;
    if (port) {
        if (port->size() > 5 || port->find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        if (!port->empty() && std::stoul(std::string(*port)) > 65535) return std::nullopt;
        if (!port->empty()) url.port = std::string(*port);
    }
    url.host = std::string(host);
    return url;
}

std::string ProbeURL::effectivePort() const {
    if (port) return *port;
    std::string lower;
    for (char c : scheme) lower.push_back(lowerASCII(c));
    if (lower == "https") return "443";
    if (lower == "http") return "80";
    return {};
}

}  // namespace vantle
