#include "VantleAssistProtocol/PeerPayload.h"

#include "VantleDeviceProtocol/DeviceDocumentJSON.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"

#include <chrono>
#include <type_traits>

namespace vantle::PeerPayload {

std::int64_t wholeSeconds(BridgeDate date) noexcept {
    // duration_cast truncates toward zero, also before 1970.
    return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
}

std::string digest(std::string_view text) {
    const Sha256Digest hash = Sha256::hash(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return Hex::encode(ByteView(hash.data(), hash.size()));
}

namespace {
Bytes withNonce(const std::string& text, ByteView nonce) {
    Bytes out(text.begin(), text.end());
    out.insert(out.end(), nonce.begin(), nonce.end());
    return out;
}
}  // namespace

Bytes joined(std::string_view label, std::initializer_list<std::string_view> parts) {
    std::size_t size = label.size() + parts.size();
    for (std::string_view part : parts) size += part.size();
    std::string text;
    text.reserve(size);
    text += label;
    bool first = true;
    for (std::string_view part : parts) {
        if (!first) text += '|';
        first = false;
        text += part;
    }
    return bytesOf(text);
}

Separated::Separated(std::string_view label) : text_(label) {}

Separated& Separated::text(std::string_view value) {
    text_.append(value);
    text_.push_back('|');
    return *this;
}
Separated& Separated::integer(std::int64_t value) { return text(std::to_string(value)); }
Separated& Separated::flag(bool value) { return text(value ? "true" : "false"); }
Separated& Separated::date(BridgeDate value) { return integer(wholeSeconds(value)); }
Separated& Separated::optionalText(const std::optional<std::string>& value) { return text(value ? *value : std::string()); }
Separated& Separated::optionalInteger(const std::optional<std::int64_t>& value) {
    return text(value ? std::to_string(*value) : std::string());
}
Bytes Separated::finish(ByteView nonce) const { return withNonce(text_, nonce); }

Concatenated::Concatenated(std::string_view label) : text_(label) {}
Concatenated& Concatenated::text(std::string_view value) {
    text_.append(value);
    return *this;
}
Concatenated& Concatenated::integer(std::int64_t value) { return text(std::to_string(value)); }
Concatenated& Concatenated::date(BridgeDate value) { return integer(wholeSeconds(value)); }
Bytes Concatenated::finish(ByteView nonce) const { return withNonce(text_, nonce); }

Bytes requiredBytes(const nlohmann::json& object, std::string_view key) { return DeviceDocumentJSON::requiredBytes(object, key); }

std::optional<Bytes> optionalBytes(const nlohmann::json& object, std::string_view key) {
    if (!BridgeJSON::optionalString(object, key)) return std::nullopt;
    return DeviceDocumentJSON::requiredBytes(object, key);
}

std::optional<std::int64_t> nanosecondsBetween(BridgeDate earlier, BridgeDate now) noexcept {
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(now.time_since_epoch().count(), earlier.time_since_epoch().count(), &difference)) {
        return std::nullopt;
    }
    static_assert(std::is_same_v<BridgeDate::duration, std::chrono::nanoseconds>);
    return difference;
}

bool isWithin(BridgeDate issuedAt, BridgeDate now, std::int64_t aheadSeconds, std::int64_t behindSeconds) noexcept {
    const auto age = nanosecondsBetween(issuedAt, now);
    if (!age) return false;
    constexpr std::int64_t perSecond = 1'000'000'000;
    return *age >= -aheadSeconds * perSecond && *age <= behindSeconds * perSecond;
}

}  // namespace vantle::PeerPayload
