#pragma once

// Where group custody draws its random bytes: roots, salts, nonces and recovery bytes. The system
// source in production; tests give a source that counts draws or fails, to show that a refused
// call draws nothing and that a failed draw is reported rather than used.

#include <cstddef>
#include <cstdint>

namespace vantle {

class GroupCustodyRandomSource {
public:
    virtual ~GroupCustodyRandomSource() = default;
    // Fills exactly `count` bytes, or throws.
    virtual void fill(std::uint8_t* data, std::size_t count) = 0;

    // The system's cryptographically secure generator (getrandom).
    static GroupCustodyRandomSource& system();
};

}  // namespace vantle
