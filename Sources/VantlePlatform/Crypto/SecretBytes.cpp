#include "VantlePlatform/Crypto/SecretBytes.h"

#include <openssl/crypto.h>

#include <cstring>

namespace vantle {

// libc's own wipe, a store the compiler may not drop: a program that reads a private file but
// calls no cryptography (the tool's `--version`, a listing) then never loads libcrypto for it.
void wipeBytes(void* data, std::size_t count) noexcept {
    if (data != nullptr && count > 0) explicit_bzero(data, count);
}

SecretBytes::SecretBytes(std::size_t count) : data_(count > 0 ? std::make_unique<std::uint8_t[]>(count) : nullptr), size_(count) {}

SecretBytes::SecretBytes(const std::uint8_t* data, std::size_t count) : SecretBytes(count) {
    if (count > 0) std::memcpy(data_.get(), data, count);
}

SecretBytes::~SecretBytes() { wipe(); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : data_(std::move(other.data_)), size_(other.size_) { other.size_ = 0; }

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipe();
        data_ = std::move(other.data_);
        size_ = other.size_;
        other.size_ = 0;
    }
    return *this;
}

SecretBytes SecretBytes::adopt(Bytes& source) {
    SecretBytes result(source.data(), source.size());
    wipeBytes(source);
    source.clear();
    return result;
}

SecretBytes SecretBytes::clone() const { return SecretBytes(data_.get(), size_); }

void SecretBytes::wipe() noexcept {
    wipeBytes(data_.get(), size_);
    data_.reset();
    size_ = 0;
}

bool SecretBytes::equals(ByteView other) const noexcept {
    if (other.size() != size_) return false;
    if (size_ == 0) return true;
    return CRYPTO_memcmp(data_.get(), other.data(), size_) == 0;
}

}  // namespace vantle
