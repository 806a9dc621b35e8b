// Codes of numeric column values against a list of category keys.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace engine {

// codes[i] = position of values[i] in `keys`, or -1 when it equals no key.
// Keys must be distinct. Equality is numeric equality: 0.0 equals -0.0 and
// NaN equals nothing.
std::vector<std::int64_t> codes_for_keys(std::span<const std::int64_t> values,
                                         std::span<const std::int64_t> keys);
std::vector<std::int64_t> codes_for_keys(std::span<const double> values,
                                         std::span<const double> keys);

// Sets codes[i] to -1 wherever cleared[i] is true (a missing value matches no key).
void clear_codes(std::span<std::int64_t> codes, std::span<const bool> cleared);

}  // namespace engine
