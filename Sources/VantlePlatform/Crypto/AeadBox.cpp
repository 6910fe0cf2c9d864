/*
 * Moves the three parts into a box only after make has checked the nonce and tag lengths; the
 * private constructor itself checks nothing.
 */
#include "VantlePlatform/Crypto/AeadBox.h"

#include <utility>

namespace vantle {

AeadBox::AeadBox(Bytes ciphertext, Bytes nonce, Bytes tag)
    : ciphertext_(std::move(ciphertext)), nonce_(std::move(nonce)), tag_(std::move(tag)) {}

std::optional<AeadBox> AeadBox::make(Bytes ciphertext, Bytes nonce, Bytes tag) {
    if (nonce.size() != nonceByteCount || tag.size() != tagByteCount) return std::nullopt;
    return AeadBox(std::move(ciphertext), std::move(nonce), std::move(tag));
}

}  // namespace vantle
