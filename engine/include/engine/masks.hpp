// Element-wise interval tests over numeric columns.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace engine {

// out[i] = 1 when values[i] < lower or values[i] > upper; NaN gives 0.
// Returns the number of marked elements.
std::int64_t mark_outside(std::span<const double> values, double lower, double upper,
                          std::span<std::uint8_t> out);

// A set of scattered 64-bit values (hashes of text ids, say) built for many
// membership tests: a bitmap of at least 16 bits per member, addressed by a
// multiplicative hash, turns most non-members away in one load; the values
// it lets through are looked up in an open-addressing table at most a
// quarter full.
class MemberSet {
public:
    explicit MemberSet(std::span<const std::int64_t> members);

    bool contains(std::int64_t v) const {
        const std::uint64_t mixed = mix(v);
        const std::uint64_t bit = mixed >> (64 - filter_log_);
        if (!((filter_[bit / 64] >> (bit % 64)) & 1)) return false;
        for (std::size_t k = (mixed >> 32) & mask_; used_[k]; k = (k + 1) & mask_)
            if (keys_[k] == v) return true;
        return false;
    }

private:
    static std::uint64_t mix(std::int64_t v) { return static_cast<std::uint64_t>(v) * 0x9e3779b97f4a7c15ULL; }

    unsigned filter_log_ = 16;
    std::vector<std::uint64_t> filter_;
    std::size_t mask_ = 0;
    std::vector<std::int64_t> keys_;
    std::vector<std::uint8_t> used_;
};

// out[i] = 1 when values[i] is one of `members` (pandas' isin for integers).
std::vector<std::uint8_t> mark_members(std::span<const std::int64_t> values,
                                       std::span<const std::int64_t> members);

// into[i] |= from[i]: the rows marked by either of two tests. Returns the
// number of marked elements of `into` afterwards.
std::int64_t merge_marks(std::span<std::uint8_t> into, std::span<const std::uint8_t> from);

// The values whose mark is set, in order.
std::vector<std::int64_t> select_marked(std::span<const std::int64_t> values,
                                        std::span<const std::uint8_t> marks);

// The positions whose mark is set, in order.
std::vector<std::int64_t> marked_positions(std::span<const std::uint8_t> marks);

// 1.0 where marked, NaN elsewhere: a marker column as pandas builds it.
std::vector<double> marker_column(std::span<const std::uint8_t> marks);

}  // namespace engine
