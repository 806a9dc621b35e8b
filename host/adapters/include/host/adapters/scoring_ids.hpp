// The scoring ids of a frame, matched as pandas' isin matches them: a result
// row is marked when its id equals the id of a marked payload row. Integer
// ids are matched as they are; text and other hashable ids by their hashes
// (cached in Python's strings), the few rows whose hash matches then
// compared as Python compares (the same object, or ==; NaN equals NaN).
// Anything else goes through pandas.
#pragma once

#include <nanobind/nanobind.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/masks.hpp"
#include "host/adapters/columns.hpp"
#include "host/runtime/modules.hpp"

namespace host {
namespace nb = nanobind;

class ScoringIds {
public:
    explicit ScoringIds(nb::handle series) : series_(nb::borrow(series)) {
        if (is_int64_column(series)) {
            ints_ = int64_view(series);
            kind_ = Kind::integers;
            return;
        }
        if (!series.attr("dtype").equal(nb::str("object"))) return;
        objects_ = numpy().attr("ascontiguousarray")(series.attr("to_numpy")());
        if (object_items(objects_, items_) && items_.size() == nb::len(series)) kind_ = Kind::objects;
    }

    // Rows of this column whose id equals the id of a row marked in `marks`
    // over `marked_from` (the payload's ids; may be this column itself).
    std::vector<std::uint8_t> rows_matching(const ScoringIds& marked_from,
                                            const std::vector<std::uint8_t>& marks) const {
        if (kind_ == Kind::integers && marked_from.kind_ == Kind::integers) {
            nb::gil_scoped_release release;
            return engine::mark_members(ints_.values, engine::select_marked(marked_from.ints_.values, marks));
        }
        if (kind_ == Kind::objects && marked_from.kind_ == Kind::objects)
            if (auto rows = match_objects(marked_from, marks)) return std::move(*rows);
        nb::object marked_ids =
            marked_from.series_.attr("to_numpy")().attr("__getitem__")(bool_array(marks));
        auto isin = detail::view_as<bool>(series_.attr("isin")(marked_ids).attr("to_numpy")());
        return {isin.values.begin(), isin.values.end()};
    }

private:
    enum class Kind { integers, objects, other };
    static constexpr Py_hash_t kNanHash = 0x6e616e;  // every NaN alike, as pandas treats them

    // The elements of a contiguous one-dimensional object array, which keeps them alive.
    static bool object_items(nb::handle array, std::span<PyObject* const>& items) {
        Py_buffer view;
        if (PyObject_GetBuffer(array.ptr(), &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0)
            throw nb::python_error();
        const bool objects = view.ndim == 1 && view.itemsize == sizeof(PyObject*) && view.format &&
                             std::string_view(view.format) == "O";
        if (objects)
            items = {static_cast<PyObject* const*>(view.buf), static_cast<std::size_t>(view.shape[0])};
        PyBuffer_Release(&view);  // the array, held by the caller, keeps the memory
        return objects;
    }

    static bool is_nan(PyObject* item) {
        return PyFloat_Check(item) && std::isnan(PyFloat_AS_DOUBLE(item));
    }

    // pandas takes NaN for equal to NaN, also inside complex numbers and
    // tuples, where Python's own hash and == tell NaN objects apart.
    static bool same_part(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
    static Py_hash_t part_hash(double v) {
        return std::isnan(v) ? kNanHash : v == 0.0 ? 0 : static_cast<Py_hash_t>(std::bit_cast<std::int64_t>(v) >> 1);
    }
    static Py_hash_t combined(Py_hash_t h, Py_hash_t part) {
        h = static_cast<Py_hash_t>((static_cast<Py_uhash_t>(h) ^ static_cast<Py_uhash_t>(part)) * 1000003u);
        return h == -1 ? -2 : h;
    }

    // The hash of one id; -1 when it has none (unhashable). A string's hash
    // is read where Python caches it: text ids are the common case.
    static Py_hash_t hash_of(PyObject* item) {
        if (PyUnicode_CheckExact(item)) {
            const Py_hash_t cached = reinterpret_cast<PyASCIIObject*>(item)->hash;
            if (cached != -1) return cached;
        } else if (is_nan(item)) {
            return kNanHash;
        } else if (PyComplex_Check(item)) {
            const Py_complex c = PyComplex_AsCComplex(item);
            if (std::isnan(c.real) || std::isnan(c.imag)) return combined(part_hash(c.real), part_hash(c.imag));
        } else if (PyTuple_Check(item)) {
            Py_hash_t h = 0x345678;
            for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(item); ++k) {
                const Py_hash_t part = hash_of(PyTuple_GET_ITEM(item, k));
                if (part == -1) return -1;
                h = combined(h, part);
            }
            return h;
        }
        const Py_hash_t h = PyObject_Hash(item);
        if (h == -1) PyErr_Clear();
        return h;
    }

    // hash_of, with the common case (a text id whose hash Python has cached)
    // read in place without a call.
    static inline Py_hash_t cached_text_hash(PyObject* item) {
        if (Py_IS_TYPE(item, &PyUnicode_Type)) {
            const Py_hash_t cached = reinterpret_cast<PyASCIIObject*>(item)->hash;
            if (cached != -1) [[likely]] return cached;
        }
        return hash_of(item);
    }

    static bool same_id(PyObject* a, PyObject* b) {
        if (a == b) return true;
        if (PyFloat_Check(a) && PyFloat_Check(b)) return same_part(PyFloat_AS_DOUBLE(a), PyFloat_AS_DOUBLE(b));
        if (is_nan(a) || is_nan(b)) return false;
        if (PyComplex_Check(a) && PyComplex_Check(b)) {
            const Py_complex x = PyComplex_AsCComplex(a), y = PyComplex_AsCComplex(b);
            return same_part(x.real, y.real) && same_part(x.imag, y.imag);
        }
        if (PyTuple_Check(a) && PyTuple_Check(b)) {
            if (PyTuple_GET_SIZE(a) != PyTuple_GET_SIZE(b)) return false;
            for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(a); ++k)
                if (!same_id(PyTuple_GET_ITEM(a, k), PyTuple_GET_ITEM(b, k))) return false;
            return true;
        }
        const int equal = PyObject_RichCompareBool(a, b, Py_EQ);
        if (equal < 0) throw nb::python_error();
        return equal == 1;
    }

    // One pass over this column's ids; nothing when an id is unhashable.
    std::optional<std::vector<std::uint8_t>> match_objects(const ScoringIds& marked_from,
                                                           const std::vector<std::uint8_t>& marks) const {
        std::unordered_multimap<std::int64_t, PyObject*> marked;
        std::vector<std::int64_t> marked_hashes;
        const auto marked_count = static_cast<std::size_t>(std::count(marks.begin(), marks.end(), 1));
        marked.reserve(marked_count);
        marked_hashes.reserve(marked_count);
        for (std::size_t j = 0; j < marks.size(); ++j) {
            if (!marks[j]) continue;
            const Py_hash_t h = hash_of(marked_from.items_[j]);
            if (h == -1) return std::nullopt;
            marked.emplace(h, marked_from.items_[j]);
            marked_hashes.push_back(h);
        }
        const engine::MemberSet marked_set(marked_hashes);
        // A result frame usually holds the payload's own id objects, row for
        // row: a row holding the very object of a marked row is marked.
        const bool same_rows = items_.size() == marks.size();
        std::vector<std::uint8_t> rows(items_.size());
        // The pass waits on memory (one id object per row): ask for the
        // cached hash of a later row before it is needed.
        constexpr std::size_t kAhead = 48;
        constexpr std::size_t kHashOffset = offsetof(PyASCIIObject, hash);
        for (std::size_t i = 0; i < items_.size(); ++i) {
            PyObject* item = items_[i];
            if (i + kAhead < items_.size())
                __builtin_prefetch(reinterpret_cast<const char*>(items_[i + kAhead]) + kHashOffset);
            if (same_rows && marks[i] && item == marked_from.items_[i]) {
                rows[i] = 1;
                continue;
            }
            const Py_hash_t h = cached_text_hash(item);
            if (h == -1) return std::nullopt;
            if (!marked_set.contains(h)) continue;
            // An equal hash makes a candidate; the objects decide.
            bool equal = false;
            const auto [first, last] = marked.equal_range(h);
            for (auto it = first; it != last && !equal; ++it) equal = same_id(item, it->second);
            rows[i] = equal;
        }
        return rows;
    }

    nb::object series_;
    Kind kind_ = Kind::other;
    ColumnView<std::int64_t> ints_;
    nb::object objects_;  // keeps items_ alive
    std::span<PyObject* const> items_;
};

}  // namespace host
