#include "VantlePlatform/Crypto/SecureRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vantle::SecureRandom {

void fill(std::uint8_t* data, std::size_t count) {
    std::size_t filled = 0;
    while (filled < count) {
        ssize_t got = getrandom(data + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Going on without a working random source would hand out guessable keys.
            std::fputs("The system random source failed\n", stderr);
            std::abort();
        }
        filled += static_cast<std::size_t>(got);
    }
}

Bytes bytes(std::size_t count) {
    Bytes out(count);
    fill(out.data(), count);
    return out;
}

SecretBytes secretBytes(std::size_t count) {
    SecretBytes out(count);
    fill(out.data(), count);
    return out;
}

std::uint32_t uniform(std::uint32_t upperBound) {
    if (upperBound <= 1) return 0;
    // Reject the top sliver of the 32-bit range that would make low values more likely.
    const std::uint32_t limit = static_cast<std::uint32_t>(0x100000000ULL - (0x100000000ULL % upperBound));
    for (;;) {
        std::uint32_t value = 0;
        fill(reinterpret_cast<std::uint8_t*>(&value), sizeof value);
        if (limit == 0 || value < limit) return value % upperBound;
    }
}

}  // namespace vantle::SecureRandom
