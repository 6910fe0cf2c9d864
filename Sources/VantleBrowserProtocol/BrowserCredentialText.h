#pragma once

// The small text and key rules that the connector manifest, the import request and the capture
// statement share. Pure functions; none throws but where it says so.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/P256.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::BrowserCredentialText {

// An origin of a web page as connectors name it: "https://" and a host (a registered name or an
// IP literal in brackets), an optional ":" and port digits, and nothing else: no user part, no
// path (not even "/"), no query and no fragment. The scheme must be written exactly "https".
bool isCanonicalHTTPSOrigin(std::string_view text) noexcept;
// A page target (element selector) or an account: not empty, at most maximum user-perceived
// characters, no line break (U+000A to U+000D, U+0085, U+2028, U+2029), well-formed UTF-8.
bool isSingleLine(std::string_view text, std::size_t maximum);
// "_" first, then "_", numeric characters and upper-case letters, 3 to 96 characters.
bool isFieldSuffix(std::string_view text);
// "sha256:" and 64 lowercase hexadecimal digits.
bool isConnectorDigest(std::string_view text) noexcept;
// Unpadded canonical base64url that decodes to exactly count bytes; nothing otherwise (the empty
// text included).
std::optional<Bytes> decodeBase64URL(std::string_view text, std::optional<std::size_t> count);
std::string encodeBase64URL(ByteView bytes);
// The uncompressed point 0x04 || x || y as a validated P-256 key; nothing when it is off the curve.
std::optional<P256PublicKey> publicKey(ByteView x, ByteView y);
// An RFC 3339 internet date-time with a time-zone designator ("Z" or an offset), with or without
// fractional seconds; nothing for any other text.
std::optional<std::chrono::system_clock::time_point> parseInternetDate(std::string_view text);
// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC.
std::string formatInternetDateWithMilliseconds(std::chrono::system_clock::time_point date);
// Whether expiresAt lies strictly after now and at most maximumSeconds after it.
bool isWithinWindow(std::chrono::system_clock::time_point expiresAt, std::chrono::system_clock::time_point now, double maximumSeconds);
// The project's field prefix: the project upper-cased (full Unicode mapping) with every "-" as "_".
std::string projectFieldPrefix(std::string_view project);
// A JSON string literal: quotation mark, reverse solidus and control characters escaped as
// standard JSON writers do (\b \f \n \r \t, else \u00xx), the solidus and every other character
// as its UTF-8 bytes.
std::string jsonString(std::string_view text);

}  // namespace vantle::BrowserCredentialText
