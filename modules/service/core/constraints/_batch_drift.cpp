// The engine's batch drift tests for service.core.constraints.batch_drift:
// column profiles at learning time, and the payload's counts in a profile's
// cells with the per-column tests and verdicts at checking time.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "families/batch_drift/batch_drift.hpp"
#include "host/adapters/categories.hpp"
#include "host/adapters/columns.hpp"
#include "host/runtime/errors.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace drift = engine::batch_drift;

namespace {

using Values = nb::ndarray<const double, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using Counts = std::vector<std::int64_t>;

nb::dict numeric_profile(Values values, std::size_t bins) {
    drift::NumericProfile profile;
    {
        // The GIL is released only for the engine call; building the result dictionary touches
        // Python objects, so it happens after this block, once the GIL is held again.
        nb::gil_scoped_release release;
        // The engine reads the array's buffer in place through a (pointer, length) view, so
        // nothing is copied; "edges" and "counts" in the result are what column_counts later reads
        // back from a stored profile.
        profile = drift::numeric_profile({values.data(), values.shape(0)}, bins);
    }
    nb::dict out;
    out["edges"] = nb::cast(profile.edges);
    out["counts"] = nb::cast(profile.counts);
    out["mean"] = profile.mean;
    out["std"] = profile.std;
    return out;
}

// Fetches a required member of a stored column profile: anything but a dict raises TypeError, an
// absent key raises KeyError naming it.
nb::object member(nb::handle profile, const char* key) {
    if (!PyDict_Check(profile.ptr()))
        host::raise_with(PyExc_TypeError, "a column profile must be a dictionary");
    PyObject* value = PyDict_GetItemString(profile.ptr(), key);
    if (!value) {
        PyErr_Format(PyExc_KeyError, "a column profile lacks \"%s\"", key);
        throw nb::python_error();
    }
    // PyDict_GetItemString hands back a borrowed reference, so borrow takes a reference of its own
    // before the dictionary could drop the value.
    return nb::borrow(value);
}

// Converts each list item as float() would, so ints are accepted and a string raises TypeError; an
// empty list gives an empty vector.
std::vector<double> numbers(nb::handle list, const char* what) {
    if (!PyList_Check(list.ptr())) host::raise_incorrect_type(what, "list", list);
    std::vector<double> out;
    for (nb::handle item : list) {
        const double d = PyFloat_AsDouble(item.ptr());
        if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
        out.push_back(d);
    }
    return out;
}

double number(nb::handle profile, const char* key) {
    PyObject* value = PyDict_GetItemString(profile.ptr(), key);
    // Unlike member, an absent or None value is no error here; the NaN goes on to mean_shift.
    if (!value || value == Py_None) return NAN;  // older profiles, or a column without spread
    const double d = PyFloat_AsDouble(value);
    if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return d;
}

drift::ColumnCounts numeric_counts(nb::handle series, nb::handle profile, Counts reference) {
    const auto edges = numbers(member(profile, "edges"), "profile[\"edges\"]");
    const double mean = number(profile, "mean"), std = number(profile, "std");
    // The view is declared before the release guard, so it is destroyed after the guard has taken
    // the GIL back.
    auto values = host::float64_view(series);
    nb::gil_scoped_release release;
    auto shift = drift::mean_shift(values.values, mean, std);
    // Three stored edges, for example, give bins = 4 ordered cells.
    const std::size_t bins = edges.size() + 1;  // ordered; the missing cell is not
    // The training counts are moved into the result unchanged; only the payload counts and the
    // shift are computed here.
    return {std::move(reference), drift::bin_counts(values.values, edges), shift, bins};
}

drift::ColumnCounts categorical_counts(nb::handle series, nb::handle profile, Counts reference) {
    // Each row's code becomes the position of the first stored key it equals, or stays -1 when it
    // equals none.
    nb::object stored = member(profile, "values");
    if (!PyList_Check(stored.ptr())) host::raise_incorrect_type("profile[\"values\"]", "list", stored);
    std::vector<nb::object> keys;
    for (nb::handle key : stored) keys.push_back(nb::borrow(key));
    // Stored in a list, the keys keep the types JSON gave them.
    auto layers = host::category_codes(series, host::sought_keys(keys));
    auto missing = host::missing_view(series);
    const std::size_t n = missing.values.size();
    Counts codes(n, -1);
    // Keys equal to one another (1 and 1.0) sit in separate layers: a row
    // counts for the first key it equals.
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer)
        for (std::size_t i = 0; i < n; ++i)
            if ((*layer)[i] >= 0) codes[i] = (*layer)[i];
    // The missing flags are read in place as one byte per row, which holds only while each element
    // of missing.values is one byte wide.
    const std::span<const std::uint8_t> marks(reinterpret_cast<const std::uint8_t*>(missing.values.data()), n);
    nb::gil_scoped_release release;
    // keys.size() gives the number of key cells the codes are counted into.
    return {std::move(reference), drift::code_counts(codes, marks, keys.size())};
}

// The training counts and the payload column's counts in the cells of a
// stored profile (and, for a numeric column, its mean shift).
drift::ColumnCounts column_counts(nb::handle series, nb::handle profile) {
    // The kind is read through str(), so any object is accepted here; only "numeric" and
    // "categorical" get past the checks below.
    const std::string kind = nb::cast<std::string>(nb::str(member(profile, "kind")));
    nb::object stored = member(profile, "counts");
    if (!PyList_Check(stored.ptr())) host::raise_incorrect_type("profile[\"counts\"]", "list", stored);
    // Casting to a vector of 64-bit integers raises when an item is not an integer.
    Counts reference = nb::cast<Counts>(stored);
    if (kind == "numeric") return numeric_counts(series, profile, std::move(reference));
    if (kind == "categorical") return categorical_counts(series, profile, std::move(reference));
    host::raise_with(PyExc_ValueError, "a column profile's \"kind\" must be \"numeric\" or \"categorical\"");
}

// Per column (payload series, stored profile): the tests and the verdict.
nb::list test_columns(nb::list series, nb::list profiles, double alpha, double min_tvd,
                      double min_mean_shift, double margin, double min_expected) {
    // Series and profiles are paired by position, so both lists must have the same length.
    if (nb::len(series) != nb::len(profiles))
        host::raise_with(PyExc_ValueError, "every payload column needs a profile");
    std::vector<drift::ColumnCounts> columns;
    // Every column's counts are built with the GIL held, since they read Python objects; only then
    // are all columns tested in one engine call, which also gives the Holm-adjusted p-values
    // across them.
    for (std::size_t i = 0; i < nb::len(series); ++i) columns.push_back(column_counts(series[i], profiles[i]));
    std::vector<drift::ColumnVerdict> verdicts;
    {
        nb::gil_scoped_release release;
        verdicts = drift::test_columns(columns, {alpha, min_tvd, min_mean_shift, margin, min_expected});
    }
    nb::list out;
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        const auto& v = verdicts[i];
        nb::dict d;
        d["payload_counts"] = nb::cast(columns[i].payload);
        d["statistic"] = v.comparison.statistic;
        d["df"] = v.comparison.df;
        d["cell_p_value"] = v.comparison.cell_p_value;
        // A NaN rank z is reported as None rather than as a float NaN.
        d["rank_z"] = std::isnan(v.comparison.rank_z) ? nb::none() : nb::cast(v.comparison.rank_z);
        d["p_value"] = v.comparison.p_value;
        d["p_adjusted"] = v.p_adjusted;
        d["tvd"] = v.comparison.tvd;
        d["psi"] = v.comparison.psi;
        // A non-NaN shift is taken as the sign of a numeric column; a NaN shift is reported as
        // None.
        const bool numeric = !std::isnan(v.mean_shift.shift);
        d["mean_shift"] = numeric ? nb::cast(v.mean_shift.shift) : nb::none();
        d["significant"] = v.significant;
        d["drift"] = v.drift;
        out.append(d);
    }
    return out;
}

}  // namespace

NB_MODULE(_batch_drift, m) {
    m.doc() = "Batch drift kernels behind service.core.constraints.batch_drift.";
    // Registers the profile builder used at learning time; the docstring lists the keys of the
    // dictionary it returns.
    m.def("numeric_profile", &numeric_profile, "values"_a, "bins"_a,
          "{\"edges\", \"counts\", \"mean\", \"std\"}: bins between training quantiles (one "
          "below the minimum, one above the maximum), then the missing values.");
    // Registers the checker used at checking time; one result dictionary per column, in the order
    // of the inputs.
    m.def("test_columns", &test_columns, "series"_a, "profiles"_a, "alpha"_a, "min_tvd"_a,
          "min_mean_shift"_a, "margin"_a, "min_expected"_a,
          "Per payload column and its profile: payload counts, chi-square, exact single-cell and rank-sum tests, "
          "TVD, PSI, mean shift, Holm-adjusted p-value and verdict.");
}
