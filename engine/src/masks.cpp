/*
 * Builds and combines byte masks over columns. mark_outside flags values beyond a closed range,
 * four at a time with SSE2 when it is defined. mark_members flags values found in a member list,
 * using a bitmap over a narrow member range and a MemberSet otherwise. The remaining functions OR
 * masks together or turn a mask into values, positions or a 1-or-NaN column.
 */
#include "engine/masks.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "engine/byte_marks.hpp"

namespace engine {

std::int64_t mark_outside(std::span<const double> values, double lower, double upper,
                          std::span<std::uint8_t> out) {
    if (out.size() != values.size())
        throw std::invalid_argument("output must have the length of the values");
    const double* in = values.data();
    std::uint8_t* marks = out.data();
    const std::size_t n = values.size();
    std::int64_t marked = 0;
    std::size_t i = 0;
#if defined(ENGINE_BYTE_MARKS_SSE2)
    namespace bm = byte_marks;
    const __m128d lo = _mm_set1_pd(lower), hi = _mm_set1_pd(upper);
    // Each step compares four doubles as two pairs. The two-bit movemask results join into one
    // four-bit mask, with lanes 0 and 1 from a and lanes 2 and 3 from b. That mask then goes
    // through spread, is written by store and is tallied by count.
    for (; i + 4 <= n; i += 4) {
        const __m128d a = _mm_loadu_pd(in + i), b = _mm_loadu_pd(in + i + 2);
        const __m128d out_a = _mm_or_pd(_mm_cmplt_pd(a, lo), _mm_cmpgt_pd(a, hi));
        const __m128d out_b = _mm_or_pd(_mm_cmplt_pd(b, lo), _mm_cmpgt_pd(b, hi));
        const std::uint32_t word = bm::spread(_mm_movemask_pd(out_a) | (_mm_movemask_pd(out_b) << 2));
        bm::store(marks + i, word);
        marked += bm::count(word);
    }
#endif
    // Handles the last n % 4 values with the same rule, or all of them when the SSE2 path is
    // absent.
    for (; i < n; ++i) {
        marks[i] = (in[i] < lower) | (in[i] > upper);  // NaN compares false both ways
        marked += marks[i];
    }
    return marked;
}

std::vector<std::uint8_t> mark_members(std::span<const std::int64_t> values,
                                       std::span<const std::int64_t> members) {
    std::vector<std::uint8_t> out(values.size(), 0);
    if (members.empty()) return out;
    // For members {3, 7}, lo is 3 and span is 4, giving a five-bit bitmap with bits 0 and 4 set.
    // Value 7 reads bit 4 and is marked, while 2 and 8 fail the range test.
    const auto [lo_it, hi_it] = std::minmax_element(members.begin(), members.end());
    const std::int64_t lo = *lo_it, hi = *hi_it;
    // Members within a span of up to 2^26 values are looked up in a bitmap;
    // hi - lo is computed unsigned, as it may not fit a signed integer.
    const auto span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    // Members spread over 2^26 values or more skip the bitmap of span + 1 bits and use the
    // MemberSet.
    if (span < (std::uint64_t{1} << 26)) {
        std::vector<bool> bitmap(span + 1, false);
        for (std::int64_t m : members)
            bitmap[static_cast<std::uint64_t>(m) - static_cast<std::uint64_t>(lo)] = true;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::int64_t v = values[i];
            if (v >= lo && v <= hi)
                out[i] = bitmap[static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(lo)];
        }
        return out;
    }
    const MemberSet set(members);
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = set.contains(values[i]);
    return out;
}

MemberSet::MemberSet(std::span<const std::int64_t> members) {
    while (filter_log_ < 30 && (std::size_t{1} << filter_log_) < 16 * members.size()) ++filter_log_;
    filter_.assign((std::size_t{1} << filter_log_) / 64, 0);
    std::size_t slots = 16;
    while (slots < 4 * members.size()) slots *= 2;
    mask_ = slots - 1;
    keys_.assign(slots, 0);
    used_.assign(slots, 0);
    for (std::int64_t m : members) {
        const std::uint64_t mixed = mix(m);
        // The filter bit comes from the top filter_log_ bits of the mixed key, and the first probe
        // slot from bits 32 upward.
        const std::uint64_t bit = mixed >> (64 - filter_log_);
        filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
        std::size_t k = (mixed >> 32) & mask_;
        while (used_[k] && keys_[k] != m) k = (k + 1) & mask_;
        keys_[k] = m;
        used_[k] = 1;
    }
}

std::int64_t merge_marks(std::span<std::uint8_t> into, std::span<const std::uint8_t> from) {
    if (into.size() != from.size()) throw std::invalid_argument("marks must have the same length");
    std::int64_t marked = 0;
    for (std::size_t i = 0; i < into.size(); ++i) {
        into[i] = static_cast<std::uint8_t>(into[i] | from[i]);
        // Counts the nonzero bytes of the merged mask, so marks already set in into count as well.
        marked += into[i] != 0;
    }
    return marked;
}

std::vector<std::int64_t> select_marked(std::span<const std::int64_t> values,
                                        std::span<const std::uint8_t> marks) {
    if (marks.size() != values.size())
        throw std::invalid_argument("marks must have the length of the values");
    std::vector<std::int64_t> selected;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (marks[i]) selected.push_back(values[i]);
    return selected;
}

std::vector<std::int64_t> marked_positions(std::span<const std::uint8_t> marks) {
    std::vector<std::int64_t> positions;
    for (std::size_t i = 0; i < marks.size(); ++i)
        if (marks[i]) positions.push_back(static_cast<std::int64_t>(i));
    return positions;
}

std::vector<double> marker_column(std::span<const std::uint8_t> marks) {
    std::vector<double> column(marks.size());
    for (std::size_t i = 0; i < marks.size(); ++i)
        column[i] = marks[i] ? 1.0 : std::numeric_limits<double>::quiet_NaN();
    return column;
}

}  // namespace engine
