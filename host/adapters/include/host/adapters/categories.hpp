// Matching a pandas column against a list of category keys: element i
// matches a key when `series == key` is true at i (pandas' reading of
// equality for the column's dtype). Missing values match no key.
#pragma once

#include <nanobind/nanobind.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/category_codes.hpp"
#include "host/adapters/columns.hpp"
#include "host/runtime/modules.hpp"

namespace host {
namespace nb = nanobind;

// ---- the conversion of stored keys for an integer or float column -------
// (the categorical-numeric range constraint converts its keys so before
// matching; the other types match their keys as they are)

enum class KeyKind { integer, floating, other };

// Integer and other numeric dtypes, numpy's or pandas' numeric extension
// dtypes alike (nullable integers compare as their numpy kind); anything
// else, booleans, strings and categoricals included, leaves keys unchanged.
inline KeyKind key_kind(nb::handle series) {
    require_one_column(series);
    nb::handle np = numpy();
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

// ---- keys to look for ------------------------------------------------------

// A value to look for and the position of the stored key it stands for.
struct SoughtKey {
    nb::object value;
    std::int64_t position;
};

// A category key must be hashable (text, a number, a boolean, None, ...).
inline void require_hashable_key(nb::handle key) {
    if (PyObject_Hash(key.ptr()) != -1) return;
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "a category key must be a text, a number or a boolean, not %.100s",
                 Py_TYPE(key.ptr())->tp_name);
    throw nb::python_error();
}

// Each key stands for itself.
inline std::vector<SoughtKey> sought_keys(const std::vector<nb::object>& keys) {
    std::vector<SoughtKey> sought;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        require_hashable_key(keys[i]);
        sought.push_back({keys[i], static_cast<std::int64_t>(i)});
    }
    return sought;
}

// Keys of a mapping that may have passed through JSON, where every key became
// text: a text key stands for itself and for the boolean or number JSON wrote
// it from ("true" for True, "1" for 1, "1.5" for 1.5), so keys learnt from a
// boolean or integer column match the same rows after a JSON round trip.
inline std::vector<SoughtKey> sought_mapping_keys(const std::vector<nb::object>& keys) {
    std::vector<SoughtKey> sought = sought_keys(keys);
    nb::handle json = imported<"json">();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!PyUnicode_Check(keys[i].ptr())) continue;
        nb::object value;
        try {
            value = json.attr("loads")(keys[i]);
        } catch (const nb::python_error& e) {
            if (!e.matches(PyExc_ValueError)) throw;
            continue;
        }
        const bool scalar = PyBool_Check(value.ptr()) || PyLong_Check(value.ptr()) ||
                            PyFloat_Check(value.ptr());
        // Only the exact text JSON writes for the value ("01" or " 1" is text).
        if (scalar && json.attr("dumps")(value).equal(keys[i]))
            sought.push_back({value, static_cast<std::int64_t>(i)});
    }
    return sought;
}

// ---- how a column compares -------------------------------------------------

enum class ColumnKind {
    signed_integer,    // numpy bool and integers up to 64 bits signed (as int64)
    unsigned_integer,  // uint64 (bit patterns as int64)
    floating,          // float16/32/64 (as float64)
    categorical,       // pandas categorical: codes into its categories
    objects,           // anything else: Python equality of the elements
};

inline ColumnKind column_kind(nb::handle series) {
    nb::handle np = numpy();
    nb::object dtype = series.attr("dtype");
    if (nb::isinstance(dtype, pandas().attr("CategoricalDtype")))
        return ColumnKind::categorical;
    if (!nb::isinstance(dtype, np.attr("dtype"))) {
        // Nullable numeric and boolean dtypes compare as their numpy dtype.
        const bool numeric_extension = nb::hasattr(dtype, "numpy_dtype") &&
                                       nb::cast<bool>(nb::getattr(dtype, "_is_numeric", nb::bool_(false)));
        if (!numeric_extension) return ColumnKind::objects;
        dtype = dtype.attr("numpy_dtype");
    }
    const std::string kind = nb::cast<std::string>(dtype.attr("kind"));
    const auto itemsize = nb::cast<std::size_t>(dtype.attr("itemsize"));
    if (kind == "b" || kind == "i" || (kind == "u" && itemsize < 8)) return ColumnKind::signed_integer;
    if (kind == "u") return ColumnKind::unsigned_integer;
    if (kind == "f") return ColumnKind::floating;
    return ColumnKind::objects;
}

namespace detail {

// The exact integer a key equals, for the keys a numeric column can equal:
// booleans, integers and integral floats (numpy's included). Text, NaN,
// infinities and fractions equal no integer.
inline std::optional<nb::object> integral_value(nb::handle key) {
    PyObject* k = key.ptr();
    nb::handle np_bool = numpy().attr("bool_");
    if (PyBool_Check(k) || nb::isinstance(key, np_bool))
        return nb::int_(PyObject_IsTrue(k) == 1 ? 1 : 0);
    if (PyLong_Check(k) || (PyIndex_Check(k) && !PyFloat_Check(k))) {
        PyObject* index = PyNumber_Index(k);
        if (!index) throw nb::python_error();
        return nb::steal(index);
    }
    if (PyFloat_Check(k) || nb::isinstance(key, numpy().attr("floating"))) {
        const double d = PyFloat_AsDouble(k);
        if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
        if (!std::isfinite(d) || d != std::floor(d)) return std::nullopt;
        return nb::steal(PyLong_FromDouble(d));
    }
    return std::nullopt;
}

// The float a key equals for a float column, or none (text, NaN, other types).
inline std::optional<double> float_value(nb::handle key) {
    PyObject* k = key.ptr();
    nb::handle np = numpy();
    const bool number = PyBool_Check(k) || PyLong_Check(k) || PyFloat_Check(k) ||
                        nb::isinstance(key, np.attr("integer")) ||
                        nb::isinstance(key, np.attr("floating")) || nb::isinstance(key, np.attr("bool_"));
    if (!number) return std::nullopt;
    const double d = PyFloat_AsDouble(k);
    if (d == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw nb::python_error();
        PyErr_Clear();  // an integer beyond every float equals no element
        return std::nullopt;
    }
    if (std::isnan(d)) return std::nullopt;
    return d;
}

inline std::optional<std::int64_t> as_int64(const nb::object& integer) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

inline std::optional<std::int64_t> as_uint64_bits(const nb::object& integer) {
    if (nb::int_(0) > integer) return std::nullopt;
    const unsigned long long v = PyLong_AsUnsignedLongLong(integer.ptr());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw nb::python_error();
        PyErr_Clear();
        return std::nullopt;
    }
    return std::bit_cast<std::int64_t>(static_cast<std::uint64_t>(v));
}

// Numeric keys: split into layers of distinct values, then match each layer
// in the engine. `to_value` gives the value a key stands for in the column,
// or none when no element can equal it.
template <class T, class ToValue>
std::vector<std::vector<std::int64_t>> numeric_codes(std::span<const T> values,
                                                     const std::vector<SoughtKey>& keys,
                                                     ToValue to_value) {
    std::vector<std::vector<T>> layer_keys;
    std::vector<std::vector<std::int64_t>> layer_positions;
    for (const SoughtKey& key : keys) {
        const std::optional<T> v = to_value(key.value);
        if (!v) continue;
        std::size_t layer = 0;
        while (layer < layer_keys.size() &&
               std::find(layer_keys[layer].begin(), layer_keys[layer].end(), *v) !=
                   layer_keys[layer].end())
            ++layer;
        if (layer == layer_keys.size()) {
            layer_keys.emplace_back();
            layer_positions.emplace_back();
        }
        layer_keys[layer].push_back(*v);
        layer_positions[layer].push_back(key.position);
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

// An integer column's codes: `column` holds its values (or, for uint64, their
// bits as int64), `to_column` turns the integer a key equals into that form.
template <class ToColumn>
std::vector<std::vector<std::int64_t>> integer_codes(nb::handle series,
                                                     const ColumnView<std::int64_t>& column,
                                                     const std::vector<SoughtKey>& keys,
                                                     ToColumn to_column) {
    auto layers = numeric_codes(column.values, keys, [&](nb::handle key) {
        const auto integer = integral_value(key);
        return integer ? to_column(*integer) : std::nullopt;
    });
    // Missing values of nullable columns were filled in; they match no key.
    if (nb::cast<bool>(series.attr("hasnans"))) {
        auto missing = missing_view(series);
        for (auto& codes : layers) engine::clear_codes(codes, missing.values);
    }
    return layers;
}

// A categorical column equals a key where the key is one of its categories
// (pandas asks `key in categories` first, so category 0 does not equal False)
// and the element is that category.
inline std::vector<std::vector<std::int64_t>> categorical_codes(nb::handle series,
                                                                const std::vector<SoughtKey>& keys) {
    nb::object categories = series.attr("cat").attr("categories");
    std::vector<SoughtKey> found;
    for (const SoughtKey& key : keys) {
        const int contained = PySequence_Contains(categories.ptr(), key.value.ptr());
        if (contained < 0) throw nb::python_error();
        if (!contained) continue;
        nb::object location = categories.attr("get_loc")(key.value);
        if (PyLong_Check(location.ptr())) found.push_back({location, key.position});
    }
    auto codes = int64_view(series.attr("cat").attr("codes"));
    return numeric_codes(codes.values, found, [](nb::handle code) { return as_int64(nb::borrow(code)); });
}

}  // namespace detail

// Codes of the column's elements: codes[i] is the position of a key that
// element i equals, or -1. Keys that stand for equal values go to separate
// layers, so every key gets its own matching rows; the result holds one code
// vector per layer, the first of which matches every element that equals
// any key (no layers when no key can equal an element).
inline std::vector<std::vector<std::int64_t>> category_codes(nb::handle series,
                                                             const std::vector<SoughtKey>& keys) {
    require_one_column(series);
    switch (column_kind(series)) {
        case ColumnKind::signed_integer:
            return detail::integer_codes(series, int64_view(series), keys, detail::as_int64);
        case ColumnKind::unsigned_integer:
            // Equal values have equal bit patterns: the engine matches the
            // uint64 elements as int64 bits, and keys are turned to the same bits.
            return detail::integer_codes(series, uint64_bits_view(series), keys,
                                         detail::as_uint64_bits);
        case ColumnKind::floating: {
            auto column = float64_view(series);
            return detail::numeric_codes(column.values, keys, detail::float_value);
        }
        case ColumnKind::categorical:
            return detail::categorical_codes(series, keys);
        case ColumnKind::objects:
            break;
    }
    std::vector<nb::dict> lookups;
    for (const SoughtKey& key : keys) {
        std::size_t layer = 0;
        while (layer < lookups.size() && lookups[layer].contains(key.value)) ++layer;
        if (layer == lookups.size()) lookups.emplace_back();
        lookups[layer][key.value] = key.position;
    }
    std::vector<std::vector<std::int64_t>> layers;
    for (auto& lookup : lookups) layers.push_back(codes_by_lookup(series, lookup));
    return layers;
}

}  // namespace host
