#pragma once

// Folding one hash into another, for the std::hash of a type made of several hashed members.

#include <cstddef>

namespace vantle {

inline void hashCombine(std::size_t& seed, std::size_t value) noexcept {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace vantle
