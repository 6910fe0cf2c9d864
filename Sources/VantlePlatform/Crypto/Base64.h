#pragma once

// The one base64 codec (RFC 4648): the standard alphabet ("+" "/") and the URL alphabet ("-"
// "_"), with or without "=" padding. Decoding is strict by default: only the one canonical text
// of some bytes is accepted (the padding the rules ask for and no other, no white space, the
// unused bits of the last character zero). A format whose rule is looser says so in its Rules.
//
// Decoding checks the whole text before it writes a byte, then writes into a buffer of exactly
// the decoded length, so a refused text leaves nothing behind and a secret value is never copied
// by a growing buffer.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

namespace vantle::Base64 {

enum class Alphabet { standard, url };

struct Rules {
    Alphabet alphabet = Alphabet::standard;
    // Encoding fills the last group of four with "="; decoding requires exactly that padding.
    // Unpadded, encoding writes no "=" and decoding refuses any.
    bool padded = true;
    // Decoding refuses a last character whose bits beyond the last whole byte are set, so that
    // one byte string has exactly one text.
    bool canonicalBits = true;
    // Decoding skips ASCII white space (space, tab, line feed, vertical tab, form feed, carriage
    // return) anywhere in the text.
    bool skipWhitespace = false;
};

// Padded standard base64, canonical only.
inline constexpr Rules standard{};
// Unpadded base64url, canonical only.
inline constexpr Rules urlUnpadded{Alphabet::url, false, true, false};

// The length of the text of `count` bytes.
std::size_t encodedLength(std::size_t count, Rules rules = standard) noexcept;

std::string encode(ByteView bytes, Rules rules = standard);
// The text of a secret value, in a buffer that wipes itself.
SecretBytes encodeSecret(ByteView bytes, Rules rules = standard);
// Writes the text into `out`, which holds exactly encodedLength(bytes.size(), rules) bytes.
void encodeInto(ByteView bytes, char* out, Rules rules = standard) noexcept;

// The number of bytes the text decodes to, or nothing when the rules refuse it. The empty
// text decodes to no bytes; a format that refuses it checks that itself.
std::optional<std::size_t> decodedLength(std::string_view text, Rules rules = standard) noexcept;
std::optional<Bytes> decode(std::string_view text, Rules rules = standard);
// Decodes straight into a buffer that wipes itself: for texts that carry a secret value.
std::optional<SecretBytes> decodeSecret(std::string_view text, Rules rules = standard);

}  // namespace vantle::Base64

// Unpadded base64url as documents carry keys, nonces and digests: the one codec above with
// `Base64::urlUnpadded`, where the empty text is refused and a length can be asked for.
namespace vantle::Base64URL {

// Unpadded base64url (RFC 4648 section 5 alphabet, no "="). Empty bytes give the empty text.
std::string encode(ByteView bytes);

// The bytes of a canonical unpadded base64url text, or nothing: for the empty text, any
// character outside A-Z a-z 0-9 "-" "_" (padding included), a text that does not re-encode
// to itself, or, when `count` is given, a decoded length other than `count`.
std::optional<Bytes> decode(std::string_view text, std::optional<std::size_t> count = std::nullopt);

}  // namespace vantle::Base64URL
