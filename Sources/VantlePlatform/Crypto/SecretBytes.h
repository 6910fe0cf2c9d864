#pragma once

#include "VantlePlatform/Base/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vantle {

// A fixed-size buffer of key material or secret value bytes. It never reallocates, cannot be
// copied by accident (use clone()), and overwrites its bytes with zeros when it is wiped,
// moved from or destroyed. It never turns into a byte view by itself: every place that reads
// the bytes says so with exposedView(), so that each exposure can be found and reviewed.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t count);  // zero-filled
    SecretBytes(const std::uint8_t* data, std::size_t count);
    explicit SecretBytes(ByteView bytes) : SecretBytes(bytes.data(), bytes.size()) {}
    ~SecretBytes();

    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;

    // Takes the bytes of a plain buffer and wipes the source.
    static SecretBytes adopt(Bytes& source);

    SecretBytes clone() const;

    std::uint8_t* data() noexcept { return data_.get(); }
    const std::uint8_t* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    ByteView exposedView() const noexcept { return ByteView(data_.get(), size_); }
    std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
    const std::uint8_t& operator[](std::size_t i) const noexcept { return data_[i]; }

    // Zeros the bytes and releases them; size() is 0 afterwards.
    void wipe() noexcept;

    // Constant-time comparison of contents (lengths are not secret).
    bool equals(ByteView other) const noexcept;
    bool equals(const SecretBytes& other) const noexcept { return equals(other.exposedView()); }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

// The bytes read as text, for the places that hand a secret value on as text (to a keychain, a
// normaliser). Named like exposedView() so that each exposure can be found.
inline std::string_view exposedText(const SecretBytes& value) noexcept {
    const ByteView view = value.exposedView();
    return std::string_view(reinterpret_cast<const char*>(view.data()), view.size());
}

// Overwrites a plain buffer with zeros in a way the compiler may not remove.
void wipeBytes(void* data, std::size_t count) noexcept;
inline void wipeBytes(Bytes& bytes) noexcept { wipeBytes(bytes.data(), bytes.size()); }
inline void wipeBytes(std::string& text) noexcept { wipeBytes(text.data(), text.size()); }

}  // namespace vantle
