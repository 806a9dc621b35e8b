/*
 * Counts category codes and pairs of codes, treating negative codes as missing and throwing for a
 * code at or beyond its bound. count_codes uses a dense table when the bound is small next to the
 * rows, and a sort otherwise. count_code_pairs packs each pair into one key and counts the keys.
 * The add_ functions and note_first_appearances instead accumulate into caller-owned tables across
 * calls.
 */
#include "engine/one_pass_counts.hpp"

#include <algorithm>
#include <stdexcept>

namespace engine {
namespace {

// A dense table pays off while it is not much larger than the rows it counts.
bool dense_fits(std::int64_t cells, std::size_t rows) {
    // With 1000 rows the floor of 65536 cells decides, so a bound of 50000 is counted densely.
    // With 100000 rows, a bound of 500000 exceeds 400000 and is sorted instead.
    return cells <= static_cast<std::int64_t>(std::max<std::size_t>(4 * rows, 1 << 16));
}

void require_below(std::int64_t code, std::int64_t bound) {
    if (code >= bound) throw std::invalid_argument("a code is at or beyond its bound");
}

}  // namespace

std::vector<CodeCount> count_codes(std::span<const std::int64_t> codes, std::int64_t code_bound) {
    std::vector<CodeCount> out;
    // A bound of zero or less admits no code at all, so any non-negative code throws and the
    // result is empty.
    if (code_bound <= 0) {
        for (std::int64_t c : codes)
            if (c >= 0) throw std::invalid_argument("a code is at or beyond its bound");
        return out;
    }
    if (dense_fits(code_bound, codes.size())) {
        std::vector<std::int64_t> table(static_cast<std::size_t>(code_bound), 0);
        for (std::int64_t c : codes) {
            if (c < 0) continue;
            require_below(c, code_bound);
            ++table[static_cast<std::size_t>(c)];
        }
        // Scanning the table in code order lists only the codes that occur, ascending, which is
        // the same order the sort path gives.
        for (std::int64_t c = 0; c < code_bound; ++c)
            if (table[static_cast<std::size_t>(c)] > 0) out.push_back({c, table[static_cast<std::size_t>(c)]});
        return out;
    }
    std::vector<std::int64_t> present;
    present.reserve(codes.size());
    for (std::int64_t c : codes) {
        if (c < 0) continue;
        require_below(c, code_bound);
        present.push_back(c);
    }
    std::sort(present.begin(), present.end());
    // Each run of equal codes in the sorted list becomes one entry: {4, 1, 4} sorts to {1, 4, 4}
    // and yields (1, 1) and (4, 2).
    for (std::size_t i = 0; i < present.size();) {
        std::size_t j = i;
        while (j < present.size() && present[j] == present[i]) ++j;
        out.push_back({present[i], static_cast<std::int64_t>(j - i)});
        i = j;
    }
    return out;
}

std::vector<CodePairCount> count_code_pairs(std::span<const std::int64_t> first, std::int64_t first_bound,
                                            std::span<const std::int64_t> second, std::int64_t second_bound) {
    if (first.size() != second.size()) throw std::invalid_argument("the two code columns differ in length");
    std::vector<CodePairCount> out;
    if (first_bound <= 0 || second_bound <= 0) {
        for (std::size_t i = 0; i < first.size(); ++i)
            if (first[i] >= 0 && second[i] >= 0) throw std::invalid_argument("a code is at or beyond its bound");
        return out;
    }
    // Pair keys first * second_bound + second keep the (first, second) order;
    // bounds beyond 2^31 each would overflow them, and no chunk has that many.
    if (first_bound > (std::int64_t{1} << 31) || second_bound > (std::int64_t{1} << 31))
        throw std::invalid_argument("code bounds beyond 2^31 are not supported");
    std::vector<std::int64_t> keys;
    keys.reserve(first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (first[i] < 0 || second[i] < 0) continue;
        require_below(first[i], first_bound);
        require_below(second[i], second_bound);
        // With second_bound 3, pair (2, 1) becomes key 7, which decodes below as 7 / 3 = 2 and 7 %
        // 3 = 1. Keys therefore ascend by first code, then by second.
        keys.push_back(first[i] * second_bound + second[i]);
    }
    // Every key is below first_bound * second_bound, which fits in int64 because each bound is at
    // most 2^31.
    for (const CodeCount& k : count_codes(keys, first_bound * second_bound))
        out.push_back({k.code / second_bound, k.code % second_bound, k.count});
    return out;
}

void unpack_field(std::span<const std::int64_t> words, std::int64_t multiplier, std::int64_t radix,
                  std::span<std::int64_t> out) {
    if (multiplier < 1 || radix < 1) throw std::invalid_argument("a packed field needs a multiplier and radix from 1");
    if (words.size() != out.size()) throw std::invalid_argument("the words and the codes differ in length");
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] < 0) throw std::invalid_argument("a packed word is negative");
        // Extracts one base-radix digit and subtracts one, so digit 0 means missing. With
        // multiplier 10 and radix 10, word 352 gives 35 % 10 = 5, which is code 4.
        out[i] = words[i] / multiplier % radix - 1;
    }
}

bool map_codes(std::span<std::int64_t> codes, std::span<const std::int64_t> mapping) {
    for (std::int64_t& c : codes) {
        if (c < 0) continue;
        // Stops at the first code with no mapping entry. Codes before it are already rewritten,
        // while it and the codes after it are not.
        if (static_cast<std::size_t>(c) >= mapping.size()) return false;
        c = mapping[static_cast<std::size_t>(c)];
    }
    return true;
}

// The caller owns the table, and its size is the bound, so calls over successive chunks add up
// into one count.
void add_code_counts(std::span<const std::int64_t> codes, std::span<std::int64_t> table) {
    const auto bound = static_cast<std::int64_t>(table.size());
    for (std::int64_t c : codes) {
        if (c < 0) continue;
        require_below(c, bound);
        ++table[static_cast<std::size_t>(c)];
    }
}

void add_code_pair_counts(std::span<const std::int64_t> first, std::span<const std::int64_t> second,
                          std::int64_t second_bound, std::span<std::int64_t> table) {
    if (first.size() != second.size()) throw std::invalid_argument("the two code columns differ in length");
    if (second_bound <= 0) {
        for (std::size_t i = 0; i < first.size(); ++i)
            if (first[i] >= 0 && second[i] >= 0) throw std::invalid_argument("a code is at or beyond its bound");
        return;
    }
    // The table is read as first_bound rows of second_bound cells, indexed first * second_bound +
    // second. If its size is not a multiple of second_bound, the leftover tail cells are never
    // touched.
    const auto first_bound = static_cast<std::int64_t>(table.size()) / second_bound;
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (first[i] < 0 || second[i] < 0) continue;
        require_below(first[i], first_bound);
        require_below(second[i], second_bound);
        ++table[static_cast<std::size_t>(first[i] * second_bound + second[i])];
    }
}

void note_first_appearances(std::span<const std::int64_t> codes, std::span<unsigned char> seen,
                            std::vector<std::int64_t>& order) {
    // seen marks the codes already listed and lasts across calls, so order gets each code once, in
    // the order of its first appearance over all chunks.
    const auto bound = static_cast<std::int64_t>(seen.size());
    for (std::int64_t c : codes) {
        if (c < 0) continue;
        require_below(c, bound);
        if (seen[static_cast<std::size_t>(c)]) continue;
        seen[static_cast<std::size_t>(c)] = 1;
        order.push_back(c);
    }
}

}  // namespace engine
