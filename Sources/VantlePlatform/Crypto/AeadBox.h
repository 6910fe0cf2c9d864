#pragma once

// A sealed AEAD box as documents carry it: the ciphertext (any length), a 12-byte nonce and a
// 16-byte tag, kept apart. Sealing and opening belong to the format that uses the box (its key,
// its additional data, its error sentences); this type only holds the three parts with their
// lengths checked.

#include <cstddef>
#include <optional>

#include "VantlePlatform/Base/Bytes.h"

namespace vantle {

class AeadBox {
public:
    static constexpr std::size_t nonceByteCount = 12;
    static constexpr std::size_t tagByteCount = 16;

    // The box, or nothing for a nonce or tag of another length.
    static std::optional<AeadBox> make(Bytes ciphertext, Bytes nonce, Bytes tag);

    const Bytes& ciphertext() const noexcept { return ciphertext_; }
    const Bytes& nonce() const noexcept { return nonce_; }
    const Bytes& tag() const noexcept { return tag_; }

    bool operator==(const AeadBox& other) const = default;

private:
    AeadBox(Bytes ciphertext, Bytes nonce, Bytes tag);

    Bytes ciphertext_;
    Bytes nonce_;
    Bytes tag_;
};

}  // namespace vantle
