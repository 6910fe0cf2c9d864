#pragma once

// Qt's containers do not wipe what they held: each copy of a secret made in one is overwritten
// with this before it goes.

#include "VantlePlatform/Crypto/SecretBytes.h"

#include <QByteArray>

#include <cstddef>

namespace vantle {

inline void wipeBytes(QByteArray& bytes) noexcept {
    if (!bytes.isEmpty()) wipeBytes(bytes.data(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace vantle
