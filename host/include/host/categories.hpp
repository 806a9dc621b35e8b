// Matching a pandas column against a list of category keys, with the
// equality that `series == key` has for the column's dtype.
#pragma once

#include <nanobind/nanobind.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/category_codes.hpp"
#include "host/columns.hpp"

namespace host {
namespace nb = nanobind;

enum class KeyKind { integer, floating, other };

// Integer and other numeric dtypes, numpy's or pandas' numeric extension
// dtypes alike (nullable integers compare as their numpy kind); anything
// else, strings and categoricals included, compares keys unchanged.
inline KeyKind key_kind(nb::handle series) {
    nb::module_ np = nb::module_::import_("numpy");
    nb::object dtype = series.attr("dtype");
    if (!nb::isinstance(dtype, np.attr("dtype"))) {
        const bool numeric_extension = nb::hasattr(dtype, "numpy_dtype") &&
                                       nb::cast<bool>(nb::getattr(dtype, "_is_numeric", nb::bool_(false)));
        if (!numeric_extension) return KeyKind::other;
        dtype = dtype.attr("numpy_dtype");
    }
    if (nb::cast<bool>(np.attr("issubdtype")(dtype, np.attr("integer")))) return KeyKind::integer;
    if (nb::cast<bool>(np.attr("issubdtype")(dtype, np.attr("number")))) return KeyKind::floating;
    return KeyKind::other;
}

// The key as the column compares it: int(key), float(key) or the key itself.
// Conversion errors (a fractional text against an integer column) propagate.
inline nb::object comparison_key(nb::handle key, KeyKind kind) {
    if (kind == KeyKind::other) return nb::borrow(key);
    PyObject* converted =
        kind == KeyKind::integer ? PyNumber_Long(key.ptr()) : PyNumber_Float(key.ptr());
    if (!converted) throw nb::python_error();
    return nb::steal(converted);
}

namespace detail {

// Numeric keys: split into layers of distinct values, then match each layer
// in the engine. `to_value` converts a key and says whether any element can
// equal it at all.
template <class T, class ToValue>
std::vector<std::vector<std::int64_t>> numeric_codes(std::span<const T> values,
                                                     const std::vector<nb::object>& keys,
                                                     ToValue to_value) {
    std::vector<std::vector<T>> layer_keys;
    std::vector<std::vector<std::int64_t>> layer_positions;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        T v;
        if (!to_value(keys[i], v)) continue;
        std::size_t layer = 0;
        while (layer < layer_keys.size() &&
               std::find(layer_keys[layer].begin(), layer_keys[layer].end(), v) !=
                   layer_keys[layer].end())
            ++layer;
        if (layer == layer_keys.size()) {
            layer_keys.emplace_back();
            layer_positions.emplace_back();
        }
        layer_keys[layer].push_back(v);
        layer_positions[layer].push_back(static_cast<std::int64_t>(i));
    }
    std::vector<std::vector<std::int64_t>> layers;
    for (std::size_t l = 0; l < layer_keys.size(); ++l) {
        std::vector<std::int64_t> codes;
        {
            nb::gil_scoped_release release;
            codes = engine::codes_for_keys(values, std::span<const T>(layer_keys[l]));
        }
        for (auto& c : codes)
            if (c >= 0) c = layer_positions[l][static_cast<std::size_t>(c)];
        layers.push_back(std::move(codes));
    }
    return layers;
}

}  // namespace detail

// Codes of the column's elements: codes[i] is the position in `keys` of the
// key equal to element i, or -1. Keys that compare equal to one another go
// to separate layers, so every key gets its own matching rows; the result
// holds one code vector per layer (one when the keys are distinct).
inline std::vector<std::vector<std::int64_t>> category_codes(nb::handle series,
                                                             const std::vector<nb::object>& keys,
                                                             KeyKind kind) {
    if (kind == KeyKind::integer) {
        auto column = int64_view(series);
        auto layers = detail::numeric_codes(column.values, keys, [](nb::handle key, std::int64_t& out) {
            int overflow = 0;
            out = PyLong_AsLongLongAndOverflow(key.ptr(), &overflow);
            if (out == -1 && PyErr_Occurred()) throw nb::python_error();
            return overflow == 0;  // no int64 element equals a larger integer
        });
        // Nullable integer columns may hold missing values; they match no key.
        if (nb::cast<bool>(series.attr("hasnans"))) {
            auto missing = missing_view(series);
            for (auto& codes : layers) engine::clear_codes(codes, missing.values);
        }
        return layers;
    }
    if (kind == KeyKind::floating) {
        auto column = float64_view(series);
        return detail::numeric_codes(column.values, keys, [](nb::handle key, double& out) {
            out = PyFloat_AsDouble(key.ptr());
            if (out == -1.0 && PyErr_Occurred()) throw nb::python_error();
            return !std::isnan(out);  // NaN equals nothing
        });
    }
    std::vector<nb::dict> lookups;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::size_t layer = 0;
        while (layer < lookups.size() && lookups[layer].contains(keys[i])) ++layer;
        if (layer == lookups.size()) lookups.emplace_back();
        lookups[layer][keys[i]] = static_cast<std::int64_t>(i);
    }
    std::vector<std::vector<std::int64_t>> layers;
    for (auto& lookup : lookups) layers.push_back(codes_by_lookup(series, lookup));
    return layers;
}

}  // namespace host
