#pragma once

// A device's public key: one P-256 point, in uncompressed X9.63 form (0x04 || X || Y, 65 bytes),
// that both checks the device's signatures and agrees keys with it. Its key id names the device
// everywhere. The bytes are kept exactly as given and are checked only where they are used (a
// signature check, wrapping, unwrapping), so a key read from a document can always be named,
// compared and written back.

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantleDocuments/DocumentFields.h"

#include <memory>
#include <string>
#include <string_view>

namespace vantle {

class P256PublicKey;

class DevicePublicKey {
public:
    explicit DevicePublicKey(Bytes x963) noexcept : x963_(std::move(x963)) {}

    const Bytes& x963() const noexcept { return x963_; }

    // "devkey_" and the lowercase hex of the first 16 bytes of SHA-256 over the bytes as stored:
    // 39 characters, for any bytes.
    std::string keyID() const;
    static std::string keyID(ByteView x963);

    // True only for a valid ECDSA P-256 / SHA-256 signature of data in the raw 64-byte r || s form
    // under a key that is a point of the curve. Every other case (a DER signature, another
    // length, a key off the curve) is false; nothing is thrown.
    bool isValidSignature(ByteView signature, ByteView data) const noexcept;
    // The validated point, checked and built once for this key and its copies. Throws
    // CryptoError(invalidPublicKey) when the bytes are not a point of the curve.
    const P256PublicKey& point() const;

    static constexpr auto fields() { return std::make_tuple(DocumentFields::field("x963", &DevicePublicKey::x963_)); }
    // {"x963": standard base64 with padding}.
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Reads "x963" and ignores other members. Throws DocumentError for a missing
    // member or a text that is not canonical standard base64; the point is not checked.
    static DevicePublicKey decode(const nlohmann::json& object) { return DocumentFields::decode<DevicePublicKey>(object); }

    friend bool operator==(const DevicePublicKey& a, const DevicePublicKey& b) noexcept { return a.x963_ == b.x963_; }

private:
    // Only the reader starts from no bytes, and fills them in at once.
    DevicePublicKey() = default;
    template <class Document>
    friend Document DocumentFields::decode(const nlohmann::json& object);

    struct Point;
    Bytes x963_;
    // Made on the first use of the point, shared by copies; the bytes never change after it.
    mutable std::shared_ptr<Point> point_;
};

}  // namespace vantle
