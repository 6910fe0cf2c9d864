#pragma once

// The writer of a document that holds a secret value in the clear. The document is written by a
// function of the caller's, run twice: once to measure its exact length, then into one
// SecretBytes of that length. Nothing is appended to a growing buffer and no intermediate text
// holds the value, so nothing is left behind in memory that is never wiped.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

namespace vantle {

class SecretDocumentSink {
public:
    // Text written as it stands (punctuation, keys, texts the document knows need no escape).
    void put(std::string_view text) noexcept;
    // An integer in plain decimal.
    void integer(std::int64_t value) noexcept;
    // The base64 text of some bytes, with no quotes around it.
    void base64(ByteView bytes, Base64::Rules rules) noexcept;

    std::size_t size() const noexcept { return size_; }

private:
    SecretDocumentSink(std::uint8_t* out, std::size_t capacity) noexcept : out_(out), capacity_(capacity) {}
    // Measuring when null.
    std::uint8_t* out_;
    std::size_t capacity_;
    std::size_t size_ = 0;

    // Whether `count` more bytes fit; past the end nothing is written, only counted.
    bool fits(std::size_t count) const noexcept { return out_ != nullptr && count <= capacity_ - std::min(size_, capacity_); }

    // Measures, checks the limit, then writes into a Buffer (SecretBytes or Bytes) of that length.
    template <class Buffer, class Write>
    static Buffer written(Write& write, std::size_t maximumBytes);

    template <class Write>
    friend SecretBytes writeSecretDocument(Write&& write, std::size_t maximumBytes);
    template <class Write>
    friend Bytes writeDocument(Write&& write, std::size_t maximumBytes);
};

// Thrown when the document is longer than the caller's limit, before any buffer is made.
class SecretDocumentTooLarge : public std::length_error {
public:
    SecretDocumentTooLarge() : std::length_error("The document is longer than its limit") {}
};

// Runs `write(SecretDocumentSink&)` to measure, refuses a document over `maximumBytes` with
// SecretDocumentTooLarge, then runs it again into a buffer of exactly the measured length.
// `write` must write the same bytes both times.
template <class Write>
SecretBytes writeSecretDocument(Write&& write, std::size_t maximumBytes) {
    return SecretDocumentSink::written<SecretBytes>(write, maximumBytes);
}

// The same for a document of the same family that holds no secret, so that one writing function
// serves both: measured, refused over `maximumBytes`, then written into Bytes of that length.
template <class Write>
Bytes writeDocument(Write&& write, std::size_t maximumBytes) {
    return SecretDocumentSink::written<Bytes>(write, maximumBytes);
}

template <class Buffer, class Write>
Buffer SecretDocumentSink::written(Write& write, std::size_t maximumBytes) {
    SecretDocumentSink measure(nullptr, 0);
    write(measure);
    if (measure.size() > maximumBytes) throw SecretDocumentTooLarge();
    Buffer out(measure.size());
    SecretDocumentSink sink(out.data(), out.size());
    write(sink);
    if (sink.size() != out.size()) throw std::logic_error("A document wrote other bytes than it measured");
    return out;
}

}  // namespace vantle
