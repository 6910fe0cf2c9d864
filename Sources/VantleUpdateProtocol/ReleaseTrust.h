#pragma once

// The release key built into the app, and the id a manifest names its signing key by.
//
// The key is a build setting (VANTLE_RELEASE_PUBLIC_KEY): a P-256 public key in uncompressed
// X9.63 form, carried as standard base64 text. A build without one trusts no release at all.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/P256.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantle::ReleaseTrust {

// "rel_" and the first 8 bytes of the SHA-256 of the 65 X9.63 bytes in lower-case hex: always 20
// characters.
std::string publicKeyId(ByteView x963);

// The built-in key's text exactly as the build set it; empty when it set none.
std::string_view builtInKeyText() noexcept;
// The key of a text: strict standard base64 of a valid X9.63 P-256 point; nothing for anything else
// (the empty text included).
std::optional<P256PublicKey> keyFromText(std::string_view text) noexcept;
// keyFromText(builtInKeyText()), decoded afresh at each call.
std::optional<P256PublicKey> builtInKey() noexcept;

}  // namespace vantle::ReleaseTrust
