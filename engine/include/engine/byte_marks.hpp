// Four interval verdicts at a time as mark bytes: the compilers at hand do
// not vectorise a test of doubles that writes bytes, so the tests take two
// SSE2 compares per pair of values and their bits become four bytes at once.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define ENGINE_BYTE_MARKS_SSE2 1
#endif

namespace engine::byte_marks {

// Bits 0-3 of `bits` as the bytes 0/1 of a word, in memory order (x86).
inline std::uint32_t spread(unsigned bits) {
    return (bits & 1u) | ((bits & 2u) << 7) | ((bits & 4u) << 14) | ((bits & 8u) << 21);
}

// The number of 1 bytes of a word of four 0/1 bytes.
inline std::int64_t count(std::uint32_t word) { return (word * 0x01010101u) >> 24; }

inline std::uint32_t load(const std::uint8_t* marks) {
    std::uint32_t word;
    std::memcpy(&word, marks, sizeof word);
    return word;
}

inline void store(std::uint8_t* marks, std::uint32_t word) { std::memcpy(marks, &word, sizeof word); }

}  // namespace engine::byte_marks
