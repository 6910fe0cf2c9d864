#pragma once

// The parts of a probe's fixed address that decide where a credential goes: scheme, user
// information, host and port. A probe sends a credential only to the host a person approved, so
// the address is read by one strict reader (RFC 3986 characters only, an authority after "//")
// wherever a probe is checked or run.

#include <optional>
#include <string>
#include <string_view>

namespace vantle {

struct ProbeURL {
    std::string scheme;               // as written
    bool hasUserInfo = false;         // a user or password part before "@"
    std::string host;                 // a plain DNS name, a dotted quad, or "[...]" for an IPv6 literal
    std::optional<std::string> port;  // the digits after the host's ":", when written

    // Nothing for a text that is not an absolute URL with an authority: an empty or malformed
    // scheme, no "//", a character outside RFC 3986's set (space, quote, "<", ">", "\", "^", "`",
    // "|", a control or non-ASCII byte) or a broken percent escape. "{" and "}" are let through so
    // that the probe checks can name a template for what it is. The host must be one the person
    // can read as the host reached: a plain DNS name (labels of 1 to 63 of [A-Za-z0-9-], dots
    // between, no dot at the end), a canonical dotted quad or a bracketed IPv6 address; a percent
    // escape, a trailing dot or any other character there is nothing, and so is a name whose last
    // label is a number unless the whole is four decimal parts of 0 to 255 without leading zeros,
    // and an IPv6 address that holds an IPv4 one (isIPv4InIPv6Host).
    static std::optional<ProbeURL> parse(std::string_view text);

    // The port the scheme implies when none is written ("443" for https).
    std::string effectivePort() const;
};

// Whether the host is a number, as the resolver and libcurl read one (its last label decimal,
// "0" octal or "0x" hex), in any spelling but four decimal parts of 0 to 255 without leading
// zeros: "2130706433", "0x7f.1", "0177.0.0.1", "127.1", "0", "1.2.3.4.5".
bool isUnreadableNumericHost(std::string_view host) noexcept;

// Whether the host is a bracketed IPv6 address, in any spelling, that holds an IPv4 address the
// connection reaches instead: mapped (::ffff:0:0/96: "[::ffff:7f00:1]", "[0:0:0:0:0:ffff:7f00:1]",
// "[::ffff:127.0.0.1]") or compatible (::/96 but :: and ::1: "[::7f00:1]", "[::127.0.0.1]").
bool isIPv4InIPv6Host(std::string_view host) noexcept;

// Whether two host names are the same, ASCII letter case ignored.
bool probeHostsEqual(std::string_view a, std::string_view b) noexcept;

}  // namespace vantle
