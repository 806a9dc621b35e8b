// Adapters from pandas columns to contiguous arrays the engine can read.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "engine/statistics.hpp"
#include "host/runtime/modules.hpp"

namespace host {
namespace nb = nanobind;
using namespace nb::literals;

// A numeric view of a column; `owner` keeps the numpy buffer alive.
template <class T>
struct ColumnView {
    nb::object owner;
    std::span<const T> values;
};

// A column taken from a frame by a name the frame holds twice is a frame,
// not a column: say so instead of failing on its shape.
inline void require_one_column(nb::handle column) {
    nb::object ndim = nb::getattr(column, "ndim", nb::none());
    if (!ndim.is_none() && nb::cast<long>(ndim) == 1) return;
    nb::handle frame_type = pandas().attr("DataFrame");
    nb::object names = nb::getattr(column, "columns", nb::none());
    if (nb::isinstance(column, frame_type) && nb::len(names) > 0) {
        PyErr_Format(PyExc_ValueError,
                     "The column %R appears more than once in the frame; its values are ambiguous.",
                     nb::object(names[nb::int_(0)]).ptr());
        throw nb::python_error();
    }
    PyErr_Format(PyExc_TypeError, "expected a pandas Series as a column, got %.200s",
                 Py_TYPE(column.ptr())->tp_name);
    throw nb::python_error();
}

namespace detail {
template <class T>
ColumnView<T> view_as(nb::object array) {
    nb::handle np = numpy();
    array = np.attr("ascontiguousarray")(array);
    auto nd = nb::cast<nb::ndarray<const T, nb::ndim<1>, nb::c_contig, nb::device::cpu>>(array);
    return {array, {nd.data(), nd.shape(0)}};
}
}  // namespace detail

// The column as float64; missing values become NaN. Zero-copy for float64 columns.
inline ColumnView<double> float64_view(nb::handle series) {
    require_one_column(series);
    nb::object nan = numpy().attr("nan");
    return detail::view_as<double>(series.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = nan));
}

// The column as int64; zero-copy for int64 columns without missing values.
// Missing values, which only nullable integer columns hold, become `fill`.
inline ColumnView<std::int64_t> int64_view(nb::handle series, std::int64_t fill = 0) {
    require_one_column(series);
    nb::object array = nb::cast<bool>(series.attr("hasnans"))
                           ? series.attr("to_numpy")("dtype"_a = "int64", "na_value"_a = fill)
                           : series.attr("to_numpy")("dtype"_a = "int64");
    return detail::view_as<std::int64_t>(array);
}

// A uint64 column's values as the int64 of the same bits (equality is kept;
// order is not). Missing values, of nullable columns, become 0.
inline ColumnView<std::int64_t> uint64_bits_view(nb::handle series) {
    require_one_column(series);
    nb::object array = nb::cast<bool>(series.attr("hasnans"))
                           ? series.attr("to_numpy")("dtype"_a = "uint64", "na_value"_a = 0)
                           : series.attr("to_numpy")("dtype"_a = "uint64");
    return detail::view_as<std::int64_t>(array.attr("view")("int64"));
}

// Which elements of the column are missing (pandas' isna).
inline ColumnView<bool> missing_view(nb::handle series) {
    require_one_column(series);
    return detail::view_as<bool>(series.attr("isna")().attr("to_numpy")());
}

// Code of each element of the column: the value `lookup` maps it to (an int),
// or -1 when it maps it to nothing. Lookup follows Python's dictionary rules,
// so it agrees with element-wise `==` for the hashable values a column holds;
// an unhashable element matches nothing.
inline std::vector<std::int64_t> codes_by_lookup(nb::handle series, nb::dict lookup) {
    require_one_column(series);
    nb::object array = series.attr("to_numpy")("dtype"_a = "object");
    Py_buffer view;
    if (PyObject_GetBuffer(array.ptr(), &view, PyBUF_STRIDES | PyBUF_FORMAT) != 0)
        throw nb::python_error();
    struct Release {
        Py_buffer* v;
        ~Release() { PyBuffer_Release(v); }
    } release{&view};
    if (view.ndim != 1 || view.itemsize != sizeof(PyObject*) || !view.format ||
        std::string_view(view.format) != "O")
        throw std::runtime_error("expected a one-dimensional object array");
    const auto n = static_cast<std::size_t>(view.shape[0]);
    std::vector<std::int64_t> codes(n, -1);
    const char* base = static_cast<const char*>(view.buf);
    // Columns repeat a few objects many times: remember the code of each
    // object seen, by identity, so most elements skip hashing and comparing.
    constexpr std::size_t kSlots = 1024;
    struct Slot {
        PyObject* object = nullptr;
        std::int64_t code = -1;
    };
    std::vector<Slot> seen(kSlots);
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* item = *reinterpret_cast<PyObject* const*>(base + i * view.strides[0]);
        Slot& slot = seen[(reinterpret_cast<std::uintptr_t>(item) >> 4) % kSlots];
        if (slot.object == item) {
            codes[i] = slot.code;
            continue;
        }
        std::int64_t code = -1;
        // Missing values (None, NaN) equal nothing.
        const bool missing = item == Py_None || (PyFloat_Check(item) && std::isnan(PyFloat_AS_DOUBLE(item)));
        if (!missing) {
            PyObject* found = PyDict_GetItemWithError(lookup.ptr(), item);
            if (found) {
                code = PyLong_AsLongLong(found);
            } else if (PyErr_Occurred()) {
                if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
                PyErr_Clear();  // unhashable: equals no key
            }
        }
        codes[i] = code;
        slot = {item, code};
    }
    return codes;
}

// A numpy array that takes over `values` without copying.
template <class T, class Element = T>
nb::object numpy_array(std::vector<T>&& values) {
    static_assert(sizeof(T) == sizeof(Element));
    auto* owned = new std::vector<T>(std::move(values));
    nb::capsule owner(owned, [](void* p) noexcept { delete static_cast<std::vector<T>*>(p); });
    return nb::cast(nb::ndarray<nb::numpy, Element, nb::ndim<1>>(
        reinterpret_cast<Element*>(owned->data()), {owned->size()}, owner));
}

// A numpy bool array of the marks (numpy bools are bytes holding 0 or 1).
inline nb::object bool_array(std::vector<std::uint8_t> marks) {
    return numpy_array<std::uint8_t, bool>(std::move(marks));
}

// Which of the rows at `positions` of the column are missing (pandas' isna
// on those rows only: spares a pass over a long object column).
inline ColumnView<bool> missing_at(nb::handle series, std::vector<std::int64_t> positions) {
    require_one_column(series);
    nb::object rows = numpy_array(std::move(positions));
    return detail::view_as<bool>(series.attr("iloc")[rows].attr("isna")().attr("to_numpy")());
}

// The number of values pandas' unique() returns for the column. Numeric
// numpy columns are counted in the engine (integers exactly, as integers);
// anything else goes through pandas.
inline std::size_t distinct_count(nb::handle series) {
    require_one_column(series);
    nb::handle np = numpy();
    nb::object dtype = series.attr("dtype");
    if (nb::isinstance(dtype, np.attr("dtype"))) {
        const std::string kind = nb::cast<std::string>(dtype.attr("kind"));
        const auto itemsize = nb::cast<std::size_t>(dtype.attr("itemsize"));
        if (kind == "f") {
            auto values = float64_view(series);
            nb::gil_scoped_release release;
            return static_cast<std::size_t>(engine::distinct_count(values.values));
        }
        if (kind == "i" || kind == "b" || (kind == "u" && itemsize < 8)) {
            auto values = int64_view(series);
            nb::gil_scoped_release release;
            return static_cast<std::size_t>(engine::distinct_count(values.values));
        }
    }
    return nb::len(series.attr("unique")());
}

inline bool is_int64_column(nb::handle series) {
    return series.attr("dtype").equal(nb::str("int64"));
}

}  // namespace host
