// Adapters from pandas columns to contiguous arrays the engine can read.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace host {
namespace nb = nanobind;
using namespace nb::literals;

// A numeric view of a column; `owner` keeps the numpy buffer alive.
template <class T>
struct ColumnView {
    nb::object owner;
    std::span<const T> values;
};

namespace detail {
template <class T>
ColumnView<T> view_as(nb::object array) {
    nb::module_ np = nb::module_::import_("numpy");
    array = np.attr("ascontiguousarray")(array);
    auto nd = nb::cast<nb::ndarray<const T, nb::ndim<1>, nb::c_contig, nb::device::cpu>>(array);
    return {array, {nd.data(), nd.shape(0)}};
}
}  // namespace detail

// The column as float64; missing values become NaN. Zero-copy for float64 columns.
inline ColumnView<double> float64_view(nb::handle series) {
    nb::object nan = nb::module_::import_("numpy").attr("nan");
    return detail::view_as<double>(series.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = nan));
}

// The column as int64; zero-copy for int64 columns without missing values.
// Missing values, which only nullable integer columns hold, become `fill`.
inline ColumnView<std::int64_t> int64_view(nb::handle series, std::int64_t fill = 0) {
    nb::object array = nb::cast<bool>(series.attr("hasnans"))
                           ? series.attr("to_numpy")("dtype"_a = "int64", "na_value"_a = fill)
                           : series.attr("to_numpy")("dtype"_a = "int64");
    return detail::view_as<std::int64_t>(array);
}

// Which elements of the column are missing (pandas' isna).
inline ColumnView<bool> missing_view(nb::handle series) {
    return detail::view_as<bool>(series.attr("isna")().attr("to_numpy")());
}

// Code of each element of the column: the value `lookup` maps it to (an int),
// or -1 when it maps it to nothing. Lookup follows Python's dictionary rules,
// so it agrees with element-wise `==` for the hashable values a column holds;
// an unhashable element matches nothing.
inline std::vector<std::int64_t> codes_by_lookup(nb::handle series, nb::dict lookup) {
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
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* item = *reinterpret_cast<PyObject* const*>(base + i * view.strides[0]);
        PyObject* code = PyDict_GetItemWithError(lookup.ptr(), item);
        if (code) {
            codes[i] = PyLong_AsLongLong(code);
        } else if (PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
            PyErr_Clear();
        }
    }
    return codes;
}

// A numpy bool array holding a copy of `marks`.
inline nb::object bool_array(const std::vector<std::uint8_t>& marks) {
    auto* data = new bool[marks.size()];
    for (std::size_t i = 0; i < marks.size(); ++i) data[i] = marks[i] != 0;
    nb::capsule owner(data, [](void* p) noexcept { delete[] static_cast<bool*>(p); });
    return nb::cast(nb::ndarray<nb::numpy, bool, nb::ndim<1>>(data, {marks.size()}, owner));
}

}  // namespace host
