#include "Vantle/Production/IntakeEnvelope.h"

#include "Vantle/Production/TollhouseClientError.h"
#include "VantlePlatform/Hex.h"
#include "VantlePlatform/Unicode.h"

#include <string_view>

namespace vantle {

namespace {

// Appends the JSON string form of `text` at `out` (when not null) and returns its length, so the
// envelope can be measured first and then written once into storage of its exact size: a
// growing buffer would leave copies of the values behind in freed memory.
std::size_t jsonString(std::string_view text, std::uint8_t* out) {
    std::size_t length = 0;
    auto put = [&](char c) {
        if (out) out[length] = static_cast<std::uint8_t>(c);
        ++length;
    };
    put('"');
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': put('\\'); put('"'); break;
        case '\\': put('\\'); put('\\'); break;
        case '\n': put('\\'); put('n'); break;
        case '\r': put('\\'); put('r'); break;
        case '\t': put('\\'); put('t'); break;
        default:
            if (byte < 0x20) {
                put('\\'); put('u'); put('0'); put('0'); put(Hex::digit(byte >> 4)); put(Hex::digit(byte & 0xF));
            } else {
                put(c);
            }
        }
    }
    put('"');
    return length;
}

std::string_view asText(const SecretBytes& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::size_t write(const IntakeEnvelope& envelope, std::uint8_t* out) {
    std::size_t length = 0;
    auto literal = [&](std::string_view text) {
        for (char c : text) {
            if (out) out[length] = static_cast<std::uint8_t>(c);
            ++length;
        }
    };
    auto string = [&](std::string_view text) { length += jsonString(text, out ? out + length : nullptr); };
    literal("{\"project\":");
    string(envelope.project);
    literal(",\"values\":{");
    bool first = true;
    for (const auto& [id, value] : envelope.values) {
        if (!first) literal(",");
        first = false;
        string(id);
        literal(":");
        string(asText(value));
    }
    literal("},\"version\":1}");
    return length;
}

}  // namespace

SecretBytes IntakeEnvelope::encode() const {
    const auto refuse = [] {
        return TollhouseClientError::failed("A value or field id is not UTF-8 text, so it cannot be sent to Tollhouse; nothing was written.");
    };
    if (!Unicode::isValidUTF8(project)) throw refuse();
    for (const auto& [id, value] : values) {
        if (!Unicode::isValidUTF8(id) || !Unicode::isValidUTF8(asText(value))) throw refuse();
    }
    SecretBytes bytes(write(*this, nullptr));
    write(*this, bytes.data());
    return bytes;
}

}  // namespace vantle
