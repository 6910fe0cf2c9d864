#pragma once

// Fixed inputs for the assist documents' tests: dates by their epoch seconds, a counting nonce,
// and payload bytes written out as text plus the raw nonce.

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Bytes.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantle::testing {

inline BridgeDate at(std::int64_t seconds) { return BridgeDate(std::chrono::seconds(seconds)); }

// 2026-03-01T09:30:00Z
inline constexpr std::int64_t fixedSeconds = 1772357400;

inline Bytes countingNonce() {
    Bytes nonce(32);
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(i);
    return nonce;
}

inline Bytes textThenNonce(std::string_view text, ByteView nonce) {
    Bytes out(text.begin(), text.end());
    out.insert(out.end(), nonce.begin(), nonce.end());
    return out;
}

}  // namespace vantle::testing
