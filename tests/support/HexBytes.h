#pragma once

// Bytes written as hexadecimal text, two digits a byte, as test vectors print them.

#include "VantlePlatform/Base/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantle::testing {

inline Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

}  // namespace vantle::testing
