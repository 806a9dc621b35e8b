/*
 * Maps each value to the position of the equal key in a list of distinct keys, or to -1 when no
 * key matches. Integer keys are sorted with their positions. When they span fewer than 2^22
 * values, a table indexed by the offset from the smallest key answers each lookup; otherwise each
 * value is binary searched. Double keys always take the search, after NaN keys are dropped and
 * -0.0 becomes 0.0.
 */
#include "engine/category_codes.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace engine {
namespace {

// Integer keys that span at most this many values are looked up in a table.
constexpr std::int64_t kMaxTableSpan = 1 << 22;

template <class T>
std::vector<std::pair<T, std::int64_t>> sorted_keys(std::span<const T> keys) {
    std::vector<std::pair<T, std::int64_t>> sorted;
    sorted.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        sorted.emplace_back(keys[i], static_cast<std::int64_t>(i));
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i].first == sorted[i - 1].first)
            throw std::invalid_argument("category keys must be distinct");
    return sorted;
}

template <class T>
std::vector<std::int64_t> codes_by_search(std::span<const T> values,
                                          const std::vector<std::pair<T, std::int64_t>>& sorted) {
    std::vector<std::int64_t> codes(values.size(), -1);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const T v = values[i];
        // For a NaN value every comparison is false, so the search lands on the first key, the
        // equality test fails, and the code stays -1.
        auto it = std::lower_bound(sorted.begin(), sorted.end(), v,
                                   [](const auto& entry, T x) { return entry.first < x; });
        if (it != sorted.end() && it->first == v) codes[i] = it->second;
    }
    return codes;
}

}  // namespace

std::vector<std::int64_t> codes_for_keys(std::span<const std::int64_t> values,
                                         std::span<const std::int64_t> keys) {
    const auto sorted = sorted_keys(keys);
    // With no keys, every value is unmatched.
    if (sorted.empty()) return std::vector<std::int64_t>(values.size(), -1);
    const std::int64_t lo = sorted.front().first, hi = sorted.back().first;
    // Distances are taken in unsigned arithmetic: hi - lo overflows int64 for
    // keys far apart (signed overflow is undefined, and an optimiser may then
    // drop any check written after the subtraction).
    const auto offset = [lo](std::int64_t v) {
        return static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(lo);
    };
    const std::uint64_t span = offset(hi);  // hi >= lo, so this is the true distance
    if (span < static_cast<std::uint64_t>(kMaxTableSpan)) {
        // Keys 10, 12 and 15 give span 5 and a six-slot table with codes 0, 1 and 2 at slots 0, 2
        // and 5. Value 12 reads slot 2 and gets 1, value 11 reads the -1 in slot 1, and value 20
        // fails the range test and stays -1.
        std::vector<std::int64_t> table(static_cast<std::size_t>(span) + 1, -1);
        for (const auto& [key, code] : sorted) table[offset(key)] = code;
        std::vector<std::int64_t> codes(values.size(), -1);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::int64_t v = values[i];
            // The range test must come first, because offset wraps around for values outside [lo,
            // hi].
            if (v >= lo && v <= hi) codes[i] = table[offset(v)];
        }
        return codes;
    }
    return codes_by_search(values, sorted);
}

std::vector<std::int64_t> codes_for_keys(std::span<const double> values,
                                         std::span<const double> keys) {
    std::vector<double> usable;
    std::vector<std::int64_t> positions;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (std::isnan(keys[i])) continue;  // NaN equals nothing
        // -0.0 == 0.0 is true, so a negative-zero key is stored as 0.0 and a value of -0.0 still
        // finds it. Keys holding both zeros count as duplicates and throw.
        usable.push_back(keys[i] == 0.0 ? 0.0 : keys[i]);
        positions.push_back(static_cast<std::int64_t>(i));
    }
    auto sorted = sorted_keys<double>(usable);
    // sorted_keys numbered entries by their place in usable. This maps each one back to its
    // position in the original keys, since skipped NaN keys shifted the numbering.
    for (auto& entry : sorted) entry.second = positions[static_cast<std::size_t>(entry.second)];
    return codes_by_search(values, sorted);
}

void clear_codes(std::span<std::int64_t> codes, std::span<const bool> cleared) {
    if (codes.size() != cleared.size())
        throw std::invalid_argument("codes and the cleared mask must have the same length");
    for (std::size_t i = 0; i < codes.size(); ++i)
        if (cleared[i]) codes[i] = -1;
}

}  // namespace engine
