// The engine's batch rules for the plain-Python batch modules: range merging
// and buffering (custom_range, constraint_utils), and the checks of the
// categorical distribution and categorical-numeric range types, whose
// category keys are texts (the JSON keys they are stored under).
#include <nanobind/nanobind.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "batch_common.hpp"
#include "families/numeric_range/bucket_ranges.hpp"
#include "families/categorical_categorical/categorical_categorical.hpp"
#include "families/categorical_numeric_range/close_range_merge.hpp"
#include "families/categorical_numeric_range/categorical_numeric_range.hpp"
#include "host/adapters/engine_objects.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

using RangeTuple = std::tuple<double, double, std::int64_t>;

std::vector<engine::NumericRange> to_ranges(const std::vector<RangeTuple>& tuples) {
    std::vector<engine::NumericRange> out;
    for (const auto& [lo, hi, n] : tuples) out.push_back({lo, hi, n});
    return out;
}

std::vector<RangeTuple> merge_ranges(const std::vector<RangeTuple>& ranges, bool discard) {
    std::vector<engine::NumericRange> merged;
    {
        nb::gil_scoped_release release;
        merged = engine::merge_touching_ranges(to_ranges(ranges), discard);
    }
    std::vector<RangeTuple> out;
    for (const auto& r : merged) out.emplace_back(r.min, r.max, r.count);
    return out;
}

std::pair<double, double> limits_with_buffer(double min, double max) {
    return engine::limits_with_buffer(min, max, engine::kRangeBufferFraction);
}

nb::list merge_close_ranges(const std::vector<RangeTuple>& ranges, bool is_integer) {
    return host::ranges_to_list(engine::merge_close_ranges(to_ranges(ranges), is_integer, {}));
}

// Codes of the column's values against category keys stored as text: against
// a numeric column a key is the number its text reads as (texts that read as
// none match nothing), against any other column the text itself.
std::vector<std::int64_t> text_key_codes(nb::handle series, nb::handle keys) {
    if (!PyList_Check(keys.ptr())) host::raise_incorrect_type("keys", "list", keys);
    const host::KeyKind kind = host::key_kind(series);
    std::vector<nb::object> usable;
    for (nb::handle key : keys) {
        if (kind == host::KeyKind::other || !PyUnicode_Check(key.ptr())) {
            usable.push_back(nb::borrow(key));
            continue;
        }
        PyObject* number = PyFloat_FromString(key.ptr());
        if (!number) {
            if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw nb::python_error();
            PyErr_Clear();
            usable.push_back(nb::none());  // matches no number
            continue;
        }
        usable.push_back(nb::steal(number));
    }
    return batch::first_codes(series, usable);
}

// Marks the rows whose value is present and equals none of the keys.
nb::object unseen_marks(nb::handle series, nb::handle keys) {
    auto codes = text_key_codes(series, keys);
    auto missing = host::missing_view(series);
    std::vector<std::uint8_t> marks(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) marks[i] = codes[i] < 0 && !missing.values[i];
    return host::bool_array(std::move(marks));
}

// Marks the rows whose source value equals a key and whose target lies
// outside every range of that key (ends inclusive; missing targets never).
nb::object outside_category_ranges(nb::handle source, nb::handle keys, nb::handle ranges, nb::handle target) {
    auto codes = text_key_codes(source, keys);
    std::vector<std::vector<engine::NumericRange>> group_ranges;
    for (nb::handle key_ranges : ranges) {
        group_ranges.emplace_back();
        for (nb::handle r : key_ranges) group_ranges.back().push_back(host::dict_to_range(r));
    }
    if (group_ranges.size() != static_cast<std::size_t>(nb::len(keys)))
        host::raise_with(PyExc_ValueError, "every key needs its list of ranges");
    auto values = host::float64_view(target);
    std::vector<std::uint8_t> marks;
    {
        nb::gil_scoped_release release;
        marks = engine::outside_group_ranges(codes, values.values, group_ranges);
    }
    return host::bool_array(std::move(marks));
}

}  // namespace

NB_MODULE(_batch_kernels, m) {
    m.doc() = "Engine rules behind the plain-Python batch modules.";
    m.attr("RANGE_BUFFER_FRACTION") = engine::kRangeBufferFraction;
    m.def("merge_ranges", &merge_ranges, "ranges"_a, "discard"_a,
          "Merges (min, max, count) ranges that overlap or touch, ascending; discard drops those "
          "without rows.");
    m.def("limits_with_buffer", &limits_with_buffer, "min"_a, "max"_a,
          "[min, max] widened by RANGE_BUFFER_FRACTION of its width on each side.");
    m.def("merge_close_ranges", &merge_close_ranges, "ranges"_a, "is_integer"_a,
          "One category's (min, max, count) ranges merged where their gap is at most a tenth of "
          "the span (rounded up for integers), without those of at most 0.5 % of the rows.");
    m.def("unseen_marks", &unseen_marks, "series"_a, "keys"_a,
          "Boolean marks of the present values that equal none of the text keys.");
    m.def("outside_category_ranges", &outside_category_ranges, "source"_a, "keys"_a, "ranges"_a, "target"_a,
          "Boolean marks of the rows whose target lies outside every range of their source key.");
}
