// The scoring ids of a frame, matched as pandas' isin matches them: a result
// row is marked when its id equals the id of a marked payload row. Integer
// ids are matched as they are; text and other hashable ids by their hashes
// (cached in Python's strings), the few rows whose hash matches then
// compared as Python compares (the same object, or ==; NaN equals NaN).
// Anything else goes through pandas.
#pragma once

#include <nanobind/nanobind.h>

#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/masks.hpp"
#include "host/columns.hpp"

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
        objects_ = series.attr("to_numpy")();
        items_ = object_items(objects_);
        if (items_.size() != nb::len(series)) return;
        hashes_.resize(items_.size());
        for (std::size_t i = 0; i < items_.size(); ++i) {
            PyObject* item = items_[i];
            const Py_hash_t h = is_nan(item) ? kNanHash : PyObject_Hash(item);
            if (h == -1 && PyErr_Occurred()) {  // unhashable: pandas decides
                PyErr_Clear();
                return;
            }
            hashes_[i] = static_cast<std::int64_t>(h);
        }
        kind_ = Kind::objects;
    }

    // Rows of this column whose id equals the id of a row marked in `marks`
    // over `marked_from` (the payload's ids; may be this column itself).
    std::vector<std::uint8_t> rows_matching(const ScoringIds& marked_from,
                                            const std::vector<std::uint8_t>& marks) const {
        if (kind_ == Kind::integers && marked_from.kind_ == Kind::integers) {
            nb::gil_scoped_release release;
            return engine::mark_members(ints_.values, engine::select_marked(marked_from.ints_.values, marks));
        }
        if (kind_ == Kind::objects && marked_from.kind_ == Kind::objects) return match_objects(marked_from, marks);
        nb::object marked_ids =
            marked_from.series_.attr("to_numpy")().attr("__getitem__")(bool_array(marks));
        auto isin = detail::view_as<bool>(series_.attr("isin")(marked_ids).attr("to_numpy")());
        return {isin.values.begin(), isin.values.end()};
    }

private:
    enum class Kind { integers, objects, other };
    static constexpr Py_hash_t kNanHash = 0x6e616e;  // every NaN alike, as pandas treats them

    // The elements of a one-dimensional object array (kept alive by the array).
    static std::vector<PyObject*> object_items(nb::handle array) {
        Py_buffer view;
        if (PyObject_GetBuffer(array.ptr(), &view, PyBUF_STRIDES | PyBUF_FORMAT) != 0)
            throw nb::python_error();
        std::vector<PyObject*> items;
        if (view.ndim == 1 && view.itemsize == sizeof(PyObject*) && view.format &&
            std::string_view(view.format) == "O") {
            const char* base = static_cast<const char*>(view.buf);
            items.resize(static_cast<std::size_t>(view.shape[0]));
            for (std::size_t i = 0; i < items.size(); ++i)
                items[i] = *reinterpret_cast<PyObject* const*>(base + static_cast<Py_ssize_t>(i) * view.strides[0]);
        }
        PyBuffer_Release(&view);
        return items;
    }

    static bool is_nan(PyObject* item) {
        return PyFloat_Check(item) && std::isnan(PyFloat_AS_DOUBLE(item));
    }

    static bool same_id(PyObject* a, PyObject* b) {
        if (a == b) return true;
        if (is_nan(a) || is_nan(b)) return is_nan(a) && is_nan(b);
        const int equal = PyObject_RichCompareBool(a, b, Py_EQ);
        if (equal < 0) throw nb::python_error();
        return equal == 1;
    }

    std::vector<std::uint8_t> match_objects(const ScoringIds& marked_from,
                                            const std::vector<std::uint8_t>& marks) const {
        std::unordered_multimap<std::int64_t, PyObject*> marked;
        std::vector<std::int64_t> marked_hashes;
        for (std::size_t j = 0; j < marks.size(); ++j)
            if (marks[j]) {
                marked.emplace(marked_from.hashes_[j], marked_from.items_[j]);
                marked_hashes.push_back(marked_from.hashes_[j]);
            }
        std::vector<std::uint8_t> rows;
        {
            nb::gil_scoped_release release;
            rows = engine::mark_members(hashes_, marked_hashes);
        }
        // Equal hashes are candidates; the objects decide.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!rows[i]) continue;
            bool equal = false;
            const auto [first, last] = marked.equal_range(hashes_[i]);
            for (auto it = first; it != last && !equal; ++it) equal = same_id(items_[i], it->second);
            rows[i] = equal;
        }
        return rows;
    }

    nb::object series_;
    Kind kind_ = Kind::other;
    ColumnView<std::int64_t> ints_;
    nb::object objects_;  // keeps items_ alive
    std::vector<PyObject*> items_;
    std::vector<std::int64_t> hashes_;
};

}  // namespace host
