#include "VantlePlatform/Crypto/SshKeyEncoding.h"

#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/Ed25519.h"
#include "VantlePlatform/Crypto/OpenSSLSupport.h"
#include "VantlePlatform/Crypto/SecureRandom.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace vantle::SshKeyEncoding {

namespace {

constexpr std::string_view ed25519Name = "ssh-ed25519";

// Appends with a wiping buffer growth: the private key text is built in place in SecretBytes
// pieces, so no reallocation leaves a copy of the seed behind in freed memory.
class SecretBuilder {
public:
    explicit SecretBuilder(std::size_t capacity) : bytes_(capacity) {}
    void append(const std::uint8_t* data, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) bytes_[size_++] = data[i];
    }
    void append(std::string_view text) { append(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }
    void appendUint32(std::uint32_t value) {
        const std::uint8_t be[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                    static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
        append(be, 4);
    }
    void appendString(const std::uint8_t* data, std::size_t count) {
        appendUint32(static_cast<std::uint32_t>(count));
        append(data, count);
    }
    void appendString(std::string_view text) { appendString(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }
    void push(std::uint8_t byte) { bytes_[size_++] = byte; }
    std::size_t size() const noexcept { return size_; }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    SecretBytes take() { return SecretBytes(bytes_.data(), size_); }

private:
    SecretBytes bytes_;
    std::size_t size_ = 0;
};

void putUint32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

}  // namespace

Bytes ed25519PublicKeyBlob(ByteView publicKey) {
    Bytes blob(4 + ed25519Name.size() + 4 + publicKey.size());
    putUint32(blob.data(), static_cast<std::uint32_t>(ed25519Name.size()));
    std::copy(ed25519Name.begin(), ed25519Name.end(), blob.begin() + 4);
    putUint32(blob.data() + 4 + ed25519Name.size(), static_cast<std::uint32_t>(publicKey.size()));
    std::copy(publicKey.begin(), publicKey.end(), blob.begin() + static_cast<std::ptrdiff_t>(8 + ed25519Name.size()));
    return blob;
}

std::string ed25519PublicKeyLine(ByteView publicKey) {
    const Bytes blob = ed25519PublicKeyBlob(publicKey);
    return std::string(ed25519Name) + " " + Base64::encode(blob);
}

SecretBytes ed25519PrivateKeyText(const SecretBytes& seed, std::string_view comment) {
    const Bytes publicKey = Ed25519::publicKey(seed);
    const Bytes publicBlob = ed25519PublicKeyBlob(publicKey);

    // The private section: two equal check words, the key type, the public key, the 64-byte
    // private key (seed then public key), the comment, padded 1, 2, 3 ... to 8 bytes.
    SecretBuilder section(256 + comment.size());
    std::uint32_t check = 0;
    SecureRandom::fill(reinterpret_cast<std::uint8_t*>(&check), sizeof check);
    section.appendUint32(check);
    section.appendUint32(check);
    section.appendString(ed25519Name);
    section.appendString(publicKey.data(), publicKey.size());
    section.appendUint32(64);
    section.append(seed.data(), seed.size());
    section.append(publicKey.data(), publicKey.size());
    section.appendString(comment);
    for (std::uint8_t pad = 1; section.size() % 8 != 0; ++pad) section.push(pad);

    SecretBuilder raw(512 + comment.size());
    raw.append(std::string_view("openssh-key-v1", 15));  // the magic ends with its NUL byte
    raw.appendString("none");
    raw.appendString("none");
    raw.appendString(std::string_view());
    raw.appendUint32(1);
    raw.appendString(publicBlob.data(), publicBlob.size());
    raw.appendString(section.data(), section.size());

    // Base64 of the whole, in lines of 70 characters, between the armour lines.
    SecretBuilder text(1024 + 2 * comment.size());
    text.append("-----BEGIN OPENSSH PRIVATE KEY-----\n");
    std::size_t column = 0;
    auto emit = [&](char c) {
        text.push(static_cast<std::uint8_t>(c));
        if (++column == 70) {
            text.push('\n');
            column = 0;
        }
    };
    const SecretBytes encoded = Base64::encodeSecret(ByteView(raw.data(), raw.size()));
    for (const std::uint8_t c : encoded.exposedView()) emit(static_cast<char>(c));
    if (column != 0) text.push('\n');
    text.append("-----END OPENSSH PRIVATE KEY-----\n");
    return text.take();
}

std::optional<Bytes> publicKeyBlobOfPrivateKeyText(ByteView text) {
    constexpr std::string_view begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    constexpr std::string_view end = "-----END OPENSSH PRIVATE KEY-----";
    const std::string_view whole(reinterpret_cast<const char*>(text.data()), text.size());
    const std::size_t from = whole.find(begin);
    const std::size_t to = whole.find(end);
    if (from == std::string_view::npos || to == std::string_view::npos || to < from) return std::nullopt;
    // The base64 between the armour lines, line breaks left out. It encodes the private section
    // as well, so every copy is wiped.
    SecretBytes body(to - from);
    std::size_t size = 0;
    for (char c : whole.substr(from + begin.size(), to - from - begin.size())) {
        if (c == '\n' || c == '\r') continue;
        body.data()[size++] = static_cast<std::uint8_t>(c);
    }
    std::optional<SecretBytes> decoded = Base64::decodeSecret(std::string_view(reinterpret_cast<const char*>(body.data()), size));
    if (!decoded) return std::nullopt;
    const SecretBytes raw = std::move(*decoded);
    ByteView rest(raw.data(), raw.size());
    const auto take = [&](std::size_t count) -> std::optional<ByteView> {
        if (rest.size() < count) return std::nullopt;
        ByteView taken = rest.first(count);
        rest = rest.subspan(count);
        return taken;
    };
    const auto takeUint32 = [&]() -> std::optional<std::uint32_t> {
        const auto b = take(4);
        if (!b) return std::nullopt;
        return (std::uint32_t{(*b)[0]} << 24) | (std::uint32_t{(*b)[1]} << 16) | (std::uint32_t{(*b)[2]} << 8) | std::uint32_t{(*b)[3]};
    };
    const auto takeString = [&]() -> std::optional<ByteView> {
        const auto length = takeUint32();
        if (!length) return std::nullopt;
        return take(*length);
    };
    const auto magic = take(15);
    if (!magic || std::string_view(reinterpret_cast<const char*>(magic->data()), magic->size()) != std::string_view("openssh-key-v1", 15))
        return std::nullopt;
    for (int field = 0; field < 3; ++field)  // cipher, KDF and its options
        if (!takeString()) return std::nullopt;
    const auto count = takeUint32();
    if (!count || *count < 1) return std::nullopt;
    const auto blob = takeString();
    if (!blob) return std::nullopt;
    return Bytes(blob->begin(), blob->end());
}

std::optional<std::string> keyTypeOfBlob(ByteView blob) {
    if (blob.size() < 4) return std::nullopt;
    const std::uint32_t length =
        (std::uint32_t{blob[0]} << 24) | (std::uint32_t{blob[1]} << 16) | (std::uint32_t{blob[2]} << 8) | std::uint32_t{blob[3]};
    if (length > blob.size() - 4) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(blob.data()) + 4, length);
}

namespace {

// Reads the SSH strings of a public key blob one after the other.
class WireReader {
public:
    explicit WireReader(ByteView bytes) : rest_(bytes) {}
    std::optional<ByteView> string() {
        if (rest_.size() < 4) return std::nullopt;
        const std::uint32_t length =
            (std::uint32_t{rest_[0]} << 24) | (std::uint32_t{rest_[1]} << 16) | (std::uint32_t{rest_[2]} << 8) | std::uint32_t{rest_[3]};
        if (length > rest_.size() - 4) return std::nullopt;
        const ByteView taken = rest_.subspan(4, length);
        rest_ = rest_.subspan(4 + length);
        return taken;
    }
    bool atEnd() const noexcept { return rest_.empty(); }

private:
    ByteView rest_;
};

bool spells(ByteView bytes, std::string_view text) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()) == text;
}

// A positive mpint in its shortest form: no leading zero byte unless the next has its top bit set.
bool isPositiveMinimalMpint(ByteView number) {
    if (number.empty() || (number[0] & 0x80) != 0) return false;
    return number[0] != 0 || (number.size() > 1 && (number[1] & 0x80) != 0);
}

// An uncompressed point (0x04, X, Y) that lies on the named curve and is not the point at infinity.
bool isPointOnCurve(ByteView point, int curve, std::size_t coordinateBytes) {
    using OpenSSLSupport::Owned;
    if (point.size() != 1 + 2 * coordinateBytes || point[0] != POINT_CONVERSION_UNCOMPRESSED) return false;
    const Owned<EC_GROUP, EC_GROUP_free> group(EC_GROUP_new_by_curve_name(curve));
    if (!group) OpenSSLSupport::internalFailure();
    const Owned<EC_POINT, EC_POINT_free> decoded(EC_POINT_new(group.get()));
    const Owned<BN_CTX, BN_CTX_free> context(BN_CTX_new());
    if (!decoded || !context) OpenSSLSupport::internalFailure();
    return EC_POINT_oct2point(group.get(), decoded.get(), point.data(), point.size(), context.get()) == 1 &&
           EC_POINT_is_at_infinity(group.get(), decoded.get()) != 1 && EC_POINT_is_on_curve(group.get(), decoded.get(), context.get()) == 1;
}

}  // namespace

bool isWholePublicKeyBlob(ByteView blob, std::string_view type) {
    WireReader reader(blob);
    const std::optional<ByteView> name = reader.string();
    if (!name || !spells(*name, type)) return false;
    if (type == ed25519Name) {
        const std::optional<ByteView> key = reader.string();
        return key && key->size() == 32 && reader.atEnd();
    }
    struct Curve {
        std::string_view type;
        std::string_view name;
        int nid;
        std::size_t coordinateBytes;
    };
    static constexpr Curve curves[] = {{"ecdsa-sha2-nistp256", "nistp256", NID_X9_62_prime256v1, 32},
                                       {"ecdsa-sha2-nistp384", "nistp384", NID_secp384r1, 48},
                                       {"ecdsa-sha2-nistp521", "nistp521", NID_secp521r1, 66}};
    for (const Curve& curve : curves) {
        if (type != curve.type) continue;
        const std::optional<ByteView> curveName = reader.string();
        const std::optional<ByteView> point = curveName ? reader.string() : std::nullopt;
        return point && spells(*curveName, curve.name) && reader.atEnd() && isPointOnCurve(*point, curve.nid, curve.coordinateBytes);
    }
    if (type == "ssh-rsa") {
        const std::optional<ByteView> exponent = reader.string();
        const std::optional<ByteView> modulus = exponent ? reader.string() : std::nullopt;
        return modulus && isPositiveMinimalMpint(*exponent) && isPositiveMinimalMpint(*modulus) && reader.atEnd();
    }
    return false;
}

}  // namespace vantle::SshKeyEncoding
