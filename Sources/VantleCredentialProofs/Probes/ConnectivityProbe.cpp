#include "VantleCredentialProofs/Probes/ConnectivityProbe.h"

#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace vantle {

namespace {

// The form encoding of one text into `out`, whose capacity the caller reserved: nothing is
// reallocated, so no copy of a value is left behind in freed memory.
void appendFormEncoded(std::string_view text, SecretBytes& out, std::size_t& used) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::size_t index = 0;
    while (index < text.size()) {
        const auto lead = static_cast<unsigned char>(text[index]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (index + length > text.size()) length = text.size() - index;
        char32_t scalar = 0xFFFD;
        if (const auto decoded = Unicode::decodeUTF8(text.substr(index, length)); decoded && decoded->size() == 1) scalar = (*decoded)[0];
        const bool passes = (scalar < 0x80 && (std::isalnum(static_cast<int>(scalar)) != 0 || scalar == '-' || scalar == '.' ||
                                               scalar == '_' || scalar == '~')) ||
                            (scalar >= 0x80 && scalar != 0xFFFD && Unicode::isLetterMarkOrNumber(scalar));
        for (std::size_t byte = 0; byte < length; ++byte) {
            const auto value = static_cast<unsigned char>(text[index + byte]);
            if (passes) {
                out[used++] = value;
            } else {
                out[used++] = '%';
                out[used++] = static_cast<std::uint8_t>(hex[value >> 4]);
                out[used++] = static_cast<std::uint8_t>(hex[value & 0x0F]);
            }
        }
        index += length;
    }
}

bool containsMarker(const std::string& body, const std::string& marker) {
    if (marker.empty()) return false;
    return body.find(Unicode::nfc(marker)) != std::string::npos;
}

}  // namespace

std::vector<int> ConnectivityStatusList::read(const nlohmann::json& object, std::string_view key) {
    std::vector<int> list;
    for (const auto& element : BridgeJSON::requiredArray(object, key)) list.push_back(static_cast<int>(BridgeJSON::integerValue(element)));
    return list;
}

SecretBytes ConnectivityFormAuthentication::encodedBody(const SecretBytes& credential) const {
    std::vector<const std::pair<const std::string, std::string>*> ordered;
    for (const auto& entry : fixedFields) ordered.push_back(&entry);
    std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
        const auto left = Unicode::decodeUTF8(a->first).value_or(std::u32string{});
        const auto right = Unicode::decodeUTF8(b->first).value_or(std::u32string{});
        return left < right;
    });
    // Every byte becomes at most three.
    std::size_t capacity = 3 * (credentialField.size() + credential.size()) + 1;
    for (const auto* entry : ordered) capacity += 3 * (entry->first.size() + entry->second.size()) + 2;
    SecretBytes body(capacity);
    std::size_t used = 0;
    for (const auto* entry : ordered) {
        appendFormEncoded(entry->first, body, used);
        body[used++] = '=';
        appendFormEncoded(entry->second, body, used);
        body[used++] = '&';
    }
    appendFormEncoded(credentialField, body, used);
    body[used++] = '=';
    appendFormEncoded(exposedText(credential), body, used);
    return SecretBytes(body.data(), used);
}

ConnectivityBodyMarkers ConnectivityBodyPredicate::markers(ByteView body) const {
    const std::string text = Unicode::nfc(Unicode::repairedUTF8(std::string_view(reinterpret_cast<const char*>(body.data()), body.size())));
    auto any = [&](const std::vector<std::string>& list) {
        return std::any_of(list.begin(), list.end(), [&](const std::string& marker) { return containsMarker(text, marker); });
    };
    return {containsMarker(text, successSubstring), any(unauthorizedSubstrings), any(sourceNotPermittedSubstrings)};
}

}  // namespace vantle
