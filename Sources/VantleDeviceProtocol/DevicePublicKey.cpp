/*
 * Derives a device's key id from its stored bytes, and parses those bytes into a curve point only
 * when a signature check or key agreement asks for it. The parse result, good or bad, is cached
 * behind one lock.
 */
#include "VantleDeviceProtocol/DevicePublicKey.h"

#include "VantlePlatform/Crypto/CryptoError.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/Crypto/Sha256.h"

#include <exception>
#include <mutex>
#include <optional>

namespace vantle {

// Holds either a key or the failure that parsing raised, so a malformed key is parsed once and
// later calls rethrow.
struct DevicePublicKey::Point {
    std::optional<P256PublicKey> key;
    std::exception_ptr failure;
};

namespace {
// One lock for the first use of any key's point: taken once per key object and its copies.
std::mutex pointLock;
}  // namespace

const P256PublicKey& DevicePublicKey::point() const {
    std::shared_ptr<Point> point;
    {
        // A copy made before the first use has no Point to share and builds its own.
        std::lock_guard lock(pointLock);
        if (!point_) {
            auto made = std::make_shared<Point>();
            try {
                made->key.emplace(P256PublicKey::fromX963(x963_));
            } catch (const CryptoError&) {
                made->failure = std::current_exception();
            }
            point_ = std::move(made);
        }
        point = point_;
    }
    if (point->failure) std::rethrow_exception(point->failure);
    return *point->key;
}

std::string DevicePublicKey::keyID() const { return keyID(x963_); }

std::string DevicePublicKey::keyID(ByteView x963) {
    const Sha256Digest digest = Sha256::hash(x963);
    // 16 bytes give 32 hex digits, 39 characters with the prefix.
    return "devkey_" + Hex::encode(ByteView(digest.data(), 16));
}

// The catch-all also covers a failing lock or allocation, which would otherwise end the program
// through noexcept.
bool DevicePublicKey::isValidSignature(ByteView signature, ByteView data) const noexcept {
    try {
        return point().isValidRawSignature(signature, data);
    } catch (...) {
        return false;
    }
}

}  // namespace vantle
