// One hash for the grid's spatial tables: the k-d tree's column grid, the
// position index behind GetNode, and generation's look-ahead (which keys its
// work by exact position). Grid coordinates are small integers that come in
// runs, and the tables keep only the low bits of a hash, so every bit of the
// coordinates must reach the low bits.
#pragma once

#include <cstdint>

/// A bijective mix of 64 bits: every input bit reaches every output bit.
inline uint64_t MixBits(uint64_t h) {
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

/// A well-spread hash of two coordinates (wrap-around of negative values is
/// meant: they are taken as unsigned). For a fixed first coordinate no two
/// second ones collide, since both steps are one to one.
inline uint64_t HashColumn(uint64_t a, uint64_t b) { return MixBits(MixBits(a) + b); }

/// The same for three 32-bit coordinates (a position's bit patterns).
inline uint64_t HashPosition(uint32_t x, uint32_t y, uint32_t z) {
    return HashColumn(static_cast<uint64_t>(x) | (static_cast<uint64_t>(y) << 32), z);
}
