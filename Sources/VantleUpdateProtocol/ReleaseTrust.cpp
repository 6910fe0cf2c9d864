/*
 * Turns the key text set at compile time into a P-256 key, and derives the short id that names a
 * key. Text that gives no key, by an empty result or a standard exception, comes back as an empty
 * optional.
 */
#include "VantleUpdateProtocol/ReleaseTrust.h"

#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"

#include <exception>

#ifndef VANTLE_RELEASE_PUBLIC_KEY
#error "VANTLE_RELEASE_PUBLIC_KEY is set by Sources/VantleUpdateProtocol/CMakeLists.txt"
#endif

namespace vantle::ReleaseTrust {

std::string publicKeyId(ByteView x963) {
    const Sha256Digest digest = Sha256::hash(x963);
    // Eight bytes make 16 hex digits, so with the four characters of "rel_" the id has 20.
    return "rel_" + Hex::encode(ByteView(digest.data(), 8));
}

std::string_view builtInKeyText() noexcept { return VANTLE_RELEASE_PUBLIC_KEY; }

std::optional<P256PublicKey> keyFromText(std::string_view text) noexcept {
    try {
        const std::optional<Bytes> x963 = Base64::decode(text, Base64::standard);
        if (!x963 || x963->empty()) return std::nullopt;
        return P256PublicKey::fromX963(*x963);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<P256PublicKey> builtInKey() noexcept { return keyFromText(builtInKeyText()); }

}  // namespace vantle::ReleaseTrust
