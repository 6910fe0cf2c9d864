#pragma once

// One place that may keep this machine's device key: its 32 raw private-key bytes, stored as
// they are, with no header or encoding, so the same bytes move unchanged between places. The
// device identity store resolves, migrates and looks keys up against this interface alone, so
// that tests can give it places that hold a key, refuse it or fail.

#include "VantlePlatform/Crypto/SecretBytes.h"

#include <optional>

namespace vantle {

class DeviceKeyStoring {
public:
    virtual ~DeviceKeyStoring() = default;
    // The stored bytes, or nothing when this place holds none. Throws when it cannot tell.
    virtual std::optional<SecretBytes> loadRawKey() = 0;
    // Stores the bytes, replacing any earlier ones. Throws on failure.
    virtual void saveRawKey(const SecretBytes& rawKey) = 0;
    // Removes the stored bytes. Throws on failure.
    virtual void deleteRawKey() = 0;
};

}  // namespace vantle
