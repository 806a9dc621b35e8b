#include "engine/sorting.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace engine {
namespace {

// Below this size a comparison sort wins over four counting passes.
constexpr std::size_t kRadixThreshold = 2048;

// Order-preserving unsigned keys. Doubles: negative numbers have all bits
// flipped, positive ones only the sign bit. Integers: the sign bit flipped.
struct DoubleKeys {
    static std::uint64_t to_key(double v) {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        return (bits >> 63) ? ~bits : bits | kSignBit;
    }
    static double from_key(std::uint64_t key) {
        return std::bit_cast<double>((key >> 63) ? key & ~kSignBit : ~key);
    }
    static constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
};

struct IntegerKeys {
    static std::uint64_t to_key(std::int64_t v) {
        return static_cast<std::uint64_t>(v) ^ (std::uint64_t{1} << 63);
    }
    static std::int64_t from_key(std::uint64_t key) {
        return static_cast<std::int64_t>(key ^ (std::uint64_t{1} << 63));
    }
};

// Least-significant-digit radix sort over four 16-bit digits of the keys.
template <class Keys, class T>
void radix_sort(std::span<T> values) {
    const std::size_t n = values.size();
    if (n < kRadixThreshold) {
        std::sort(values.begin(), values.end());
        return;
    }
    std::vector<std::uint64_t> keys(n), scratch(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = Keys::to_key(values[i]);
    std::vector<std::size_t> counts(1 << 16);
    for (int shift = 0; shift < 64; shift += 16) {
        std::fill(counts.begin(), counts.end(), 0);
        for (std::uint64_t k : keys) ++counts[(k >> shift) & 0xFFFF];
        // A digit that all keys share needs no pass.
        if (counts[(keys[0] >> shift) & 0xFFFF] == n) continue;
        std::size_t offset = 0;
        for (auto& c : counts) {
            const std::size_t here = c;
            c = offset;
            offset += here;
        }
        for (std::uint64_t k : keys) scratch[counts[(k >> shift) & 0xFFFF]++] = k;
        keys.swap(scratch);
    }
    for (std::size_t i = 0; i < n; ++i) values[i] = Keys::from_key(keys[i]);
}

}  // namespace

void sort_ascending(std::span<double> values) { radix_sort<DoubleKeys>(values); }

void sort_ascending(std::span<std::int64_t> values) { radix_sort<IntegerKeys>(values); }

}  // namespace engine
