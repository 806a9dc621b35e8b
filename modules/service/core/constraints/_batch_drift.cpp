// The engine's batch drift tests for service.core.constraints.batch_drift:
// column profiles at learning time, and the payload's counts in a profile's
// cells with the per-column tests and verdicts at checking time.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/vector.h>

#include <algorithm>

#include "families/batch_drift/batch_drift.hpp"
#include "host/categories.hpp"
#include "host/columns.hpp"
#include "host/errors.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace drift = engine::batch_drift;

namespace {

using Values = nb::ndarray<const double, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using Counts = std::vector<std::int64_t>;

nb::dict numeric_profile(Values values, std::size_t bins) {
    drift::NumericProfile profile;
    {
        nb::gil_scoped_release release;
        profile = drift::numeric_profile({values.data(), values.shape(0)}, bins);
    }
    nb::dict out;
    out["edges"] = nb::cast(profile.edges);
    out["counts"] = nb::cast(profile.counts);
    return out;
}

nb::object member(nb::handle profile, const char* key) {
    if (!PyDict_Check(profile.ptr()))
        host::raise_with(PyExc_TypeError, "a column profile must be a dictionary");
    PyObject* value = PyDict_GetItemString(profile.ptr(), key);
    if (!value) {
        PyErr_Format(PyExc_KeyError, "a column profile lacks \"%s\"", key);
        throw nb::python_error();
    }
    return nb::borrow(value);
}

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

Counts numeric_counts(nb::handle series, nb::handle profile) {
    const auto edges = numbers(member(profile, "edges"), "profile[\"edges\"]");
    auto values = host::float64_view(series);
    nb::gil_scoped_release release;
    return drift::bin_counts(values.values, edges);
}

Counts categorical_counts(nb::handle series, nb::handle profile) {
    nb::object stored = member(profile, "values");
    if (!PyList_Check(stored.ptr())) host::raise_incorrect_type("profile[\"values\"]", "list", stored);
    const host::KeyKind kind = host::key_kind(series);
    std::vector<nb::object> keys;
    for (nb::handle key : stored) keys.push_back(host::comparison_key(key, kind));
    auto layers = host::category_codes(series, keys, kind);
    auto missing = host::missing_view(series);
    const std::size_t n = missing.values.size();
    Counts codes(n, -1);
    // Keys equal to one another (1 and 1.0) sit in separate layers: a row
    // counts for the first key it equals.
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer)
        for (std::size_t i = 0; i < n; ++i)
            if ((*layer)[i] >= 0) codes[i] = (*layer)[i];
    const std::span<const std::uint8_t> marks(reinterpret_cast<const std::uint8_t*>(missing.values.data()), n);
    nb::gil_scoped_release release;
    return drift::code_counts(codes, marks, keys.size());
}

// The payload column's counts in the cells of a stored profile.
Counts payload_counts(nb::handle series, nb::handle profile) {
    const std::string kind = nb::cast<std::string>(nb::str(member(profile, "kind")));
    if (kind == "numeric") return numeric_counts(series, profile);
    if (kind == "categorical") return categorical_counts(series, profile);
    host::raise_with(PyExc_ValueError, "a column profile's \"kind\" must be \"numeric\" or \"categorical\"");
}

nb::list test_columns(const std::vector<Counts>& reference, const std::vector<Counts>& payload,
                      double alpha, double min_psi, double min_expected) {
    std::vector<drift::ColumnVerdict> verdicts;
    {
        nb::gil_scoped_release release;
        verdicts = drift::test_columns(reference, payload, {alpha, min_psi, min_expected});
    }
    nb::list out;
    for (const auto& v : verdicts) {
        nb::dict d;
        d["statistic"] = v.comparison.statistic;
        d["df"] = v.comparison.df;
        d["p_value"] = v.comparison.p_value;
        d["p_adjusted"] = v.p_adjusted;
        d["psi"] = v.comparison.psi;
        d["significant"] = v.significant;
        d["drift"] = v.drift;
        out.append(d);
    }
    return out;
}

}  // namespace

NB_MODULE(_batch_drift, m) {
    m.doc() = "Batch drift kernels behind service.core.constraints.batch_drift.";
    m.def("numeric_profile", &numeric_profile, "values"_a, "bins"_a,
          "{\"edges\", \"counts\"}: bins between training quantiles (one below the minimum, one "
          "above the maximum), then the missing values.");
    m.def("payload_counts", &payload_counts, "series"_a, "profile"_a,
          "The payload column's counts in the cells of a stored column profile.");
    m.def("test_columns", &test_columns, "reference"_a, "payload"_a, "alpha"_a, "min_psi"_a,
          "min_expected"_a,
          "Per column: chi-square homogeneity test, PSI, Holm-adjusted p-value and verdict.");
}
