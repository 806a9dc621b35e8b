#include "engine/sorting.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

namespace engine {
namespace {

// Below this size a comparison sort wins over four counting passes.
constexpr std::size_t kRadixThreshold = 2048;

// Maps doubles to unsigned keys in the same order: negative numbers have all
// bits flipped, positive ones only the sign bit.
std::uint64_t order_key(double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
}

double from_order_key(std::uint64_t key) {
    return std::bit_cast<double>((key >> 63) ? key & ~(std::uint64_t{1} << 63) : ~key);
}

}  // namespace

void sort_ascending(std::span<double> values) {
    const std::size_t n = values.size();
    if (n < kRadixThreshold) {
        std::sort(values.begin(), values.end());
        return;
    }
    std::vector<std::uint64_t> keys(n), scratch(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = order_key(values[i]);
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
    for (std::size_t i = 0; i < n; ++i) values[i] = from_order_key(keys[i]);
}

}  // namespace engine
