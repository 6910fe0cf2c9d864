/*
 * Builds byte strings for crypto tests and checks that a callable throws a CryptoError of a given
 * kind.
 */
#pragma once

// Helpers shared by the tests of the cryptographic layer.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/CryptoError.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vantle::CryptoTestSupport {

// Each digit pair becomes one byte, so "0aff" gives 0x0a, 0xff; a last unpaired digit is ignored.
inline Bytes hex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

inline Bytes repeated(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }

// Exceptions of other types pass through to the caller.
template <typename Function>
void expectCryptoError(CryptoError::Case expected, Function function) {
    try {
        function();
        ADD_FAILURE() << "no CryptoError thrown";
    } catch (const CryptoError& error) {
        EXPECT_EQ(error.kind(), expected) << error.what();
    }
}

}  // namespace vantle::CryptoTestSupport
