// service.core.constraints.util: the helpers the constraint modules import
// (user overrides, outlier removal, distribution fitting, dense numeric
// ranges, the interval tests) and the tunables of the constraint families,
// compiled over the engine's families: a constraint that calls one runs no
// Python of the library in between.
#include <nanobind/nanobind.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/vector.h>

#include <cmath>
#include <limits>

#include "families/categorical_categorical/categorical_categorical.hpp"
#include "families/categorical_distribution/categorical_distribution.hpp"
#include "families/numeric_distribution/numeric_distribution.hpp"
#include "families/numeric_range/numeric_range.hpp"
#include "host/adapters/columns.hpp"
#include "host/adapters/engine_objects.hpp"
#include "host/adapters/user_overrides.hpp"
#include "host/runtime/truthy.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace nd = engine::numeric_distribution;

namespace {

// Python's `a op b` as a truth value (no identity shortcut: nan != nan).
bool compares(nb::handle a, nb::handle b, int op) {
    PyObject* result = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (!result) throw nb::python_error();
    return host::truthy(nb::steal(result));
}

nb::object sorted_list(nb::handle iterable) {
    nb::object list = nb::steal(PySequence_List(iterable.ptr()));
    if (!list.ptr()) throw nb::python_error();
    if (PyList_Sort(list.ptr()) != 0) throw nb::python_error();
    return list;
}

// The learner's own lookup (learning_plan::Overrides) over the given names.
nb::tuple check_user_override(nb::handle column_names, nb::handle constraint_kind,
                              nb::handle user_overrides) {
    nb::dict id_of;
    std::vector<engine::learning_plan::ColumnId> ids;
    for (nb::handle name : sorted_list(column_names)) {
        nb::object id = id_of.attr("setdefault")(name, nb::len(id_of));
        ids.push_back(nb::cast<engine::learning_plan::ColumnId>(id));
    }
    const auto decision =
        host::parse_overrides(user_overrides, constraint_kind, id_of).decide(ids);
    return nb::make_tuple(decision.distribution, decision.range);
}

nb::object series_of(nb::handle values) {
    return nb::module_::import_("pandas").attr("Series")(values);
}

// The column's percentiles are not needed: no part of a column's own tail is
// removed before fitting, only values no distribution can describe.
nb::object remove_outliers(nb::handle values, nb::handle /*percentiles*/) {
    nb::object series = series_of(values);
    auto view = host::float64_view(series);
    std::vector<std::uint8_t> keep(view.values.size());
    {
        nb::gil_scoped_release release;
        nd::mark_unfittable(view.values, keep);
        for (auto& k : keep) k = !k;
    }
    return series.attr("__getitem__")(host::bool_array(std::move(keep)));
}

nb::object get_best_distribution(nb::handle values) {
    auto view = host::float64_view(series_of(values));
    std::optional<engine::DistributionFit> fit;
    {
        nb::gil_scoped_release release;
        fit = nd::fit(view.values);
    }
    if (!fit) return nb::none();
    return host::fit_to_dict(*fit);
}

std::pair<double, double> distribution_bounds(nb::handle distribution) {
    return nd::bounds(host::description_from_dict(distribution));
}

bool outside(nb::handle value, nb::handle lower, nb::handle upper) {
    return compares(value, lower, Py_LT) || compares(value, upper, Py_GT);
}

bool is_distribution_outlier(nb::handle value, nb::handle distribution) {
    const auto [lower, upper] = distribution_bounds(distribution);
    return outside(value, nb::float_(lower), nb::float_(upper));
}

nb::list get_numeric_ranges(nb::handle data, double gap_fraction, double iqr_fraction) {
    auto view = host::float64_view(series_of(data));
    std::vector<engine::NumericRange> ranges;
    {
        nb::gil_scoped_release release;
        ranges = engine::learn_ranges(view.values, {gap_fraction, iqr_fraction});
    }
    return host::ranges_to_list(ranges);
}

bool is_min_max_outlier(nb::handle value, nb::handle col_min, nb::handle col_max) {
    return outside(value, col_min, col_max);
}

}  // namespace

NB_MODULE(util, m) {
    m.doc() =
        "Helpers of the service-side constraints: user overrides, outlier removal, distribution "
        "fitting and dense numeric ranges, and the tunables of the constraint families. Each "
        "runs the engine's family rule.";
    const engine::GapRule gaps;
    const engine::RareRule rare;
    // Share of a fitted distribution's mass, split evenly over both tails, that counts as outlying.
    m.attr("DISTRIBUTION_TAIL_PROBABILITY") = nd::kTailProbability;
    // Evidence behind a range: pieces of fewer values join a neighbour; the
    // chance per end that a new value lies beyond a buffered range.
    m.attr("RANGE_MIN_VALUES") = engine::EvidenceRule{}.min_values;
    m.attr("RANGE_END_EXCEEDANCE") = engine::EvidenceRule{}.end_exceedance;
    // A gap splits numeric ranges when wider than both shares: of the span, of the IQR.
    m.attr("RANGE_GAP_FRACTION") = gaps.span_fraction;
    m.attr("RANGE_GAP_IQR_FRACTION") = gaps.iqr_fraction;
    // A category gets ranges or a distribution of its own from this share of the rows.
    m.attr("FREQUENT_CATEGORY_SHARE") = engine::categorical_distribution::kFrequentCategoryShare;
    // Default categorical_unique_threshold of the learner.
    m.attr("CATEGORICAL_UNIQUE_THRESHOLD") = engine::categorical_distribution::kUniqueThreshold;
    // A combination is rare below this share of its independent expectation ...
    m.attr("RARE_COMBINATION_PROPORTION") = rare.proportion;
    // ... where that share of the expectation exceeds this many rows.
    m.attr("RARE_COMBINATION_MIN_EXPECTED") = rare.min_expected;
    // ... where so few occurrences had a Poisson chance below this level over
    // the table's tested combinations ...
    m.attr("RARE_COMBINATION_FAMILY_ALPHA") = rare.family_alpha;
    // ... and at most this share of new rows would hold it.
    m.attr("RARE_COMBINATION_MAX_SHARE") = rare.max_share;

    m.def("check_user_override", &check_user_override, "column_names"_a.none(),
          "constraint_kind"_a.none(), "user_overrides"_a.none() = nb::none(),
          "Which constraint types to learn for the given columns.\n\n"
          "user_overrides is a list of dictionaries, each with \"constraint_type\" (a "
          "ConstraintKind value; the override applies to constraints of that kind only), "
          "\"features\" (a list of column-name lists; it applies when one of them holds exactly "
          "the given names, in any order), \"learn_distribution_constraint\" and "
          "\"learn_range_constraint\" (truth values, default True).\n\n"
          "Returns the pair (learn distribution-type constraints, learn range-type "
          "constraints). The first matching override wins; without one, both are True.");
    m.def("remove_outliers", &remove_outliers, "values"_a.none(), "percentiles"_a.none(),
          "The values to fit, as a pandas series: all but the infinite and missing ones. No "
          "part of a column's own tail is removed (a fit of a trimmed sample describes a "
          "lighter tail than the column has, and flags the column's own rows); the "
          "percentiles are accepted and not needed.");
    m.def("get_best_distribution", &get_best_distribution, "values"_a.none(),
          "The best-fitting of the normal, log-normal, exponential, uniform and gamma "
          "distributions whose support holds the values (largest likelihood; all have two "
          "parameters, so the smallest AIC), as a dictionary: \"name\", \"parameters\", "
          "\"log_likelihood\", \"ks_statistic\" (Kolmogorov-Smirnov distance), "
          "\"tail_probability\", the interval \"lower\"/\"upper\" outside which a value is an "
          "outlier (the central interval, widened to the values and their buffers where it "
          "falls short), \"interval_from\" (where each end came from) and \"selection\" (the "
          "families compared, and those that cannot describe the values). None when no "
          "distribution fits (fewer than two values, a constant sample, or non-finite values).");
    m.def("distribution_bounds", &distribution_bounds, "distribution"_a.none(),
          "The (lower, upper) interval of a distribution description: its stored bounds, or "
          "the central interval of its parameters.");
    m.def("is_distribution_outlier", &is_distribution_outlier, "value"_a.none(),
          "distribution"_a.none(),
          "True when the value lies outside the distribution's central interval.");
    m.def("get_numeric_ranges", &get_numeric_ranges, "data"_a.none(),
          "gap_fraction"_a = gaps.span_fraction, "iqr_fraction"_a = gaps.iqr_fraction,
          "The dense ranges of the values: sorted values are cut wherever two neighbours lie "
          "further apart than gap_fraction of the total span and iqr_fraction of the "
          "interquartile range; pieces of fewer than RANGE_MIN_VALUES values join their "
          "nearer neighbour; each end moves out by a buffer that shrinks with the number of "
          "values behind it (RANGE_END_EXCEEDANCE); overlapping ranges merge. Each range is "
          "{\"min\", \"max\", \"count\", \"observed_min\", \"observed_max\"} (the bounds, and the "
          "training values' own ends); missing values are ignored.");
    const double inf = std::numeric_limits<double>::infinity();
    m.def("is_min_max_outlier", &is_min_max_outlier, "value"_a.none(),
          "col_min"_a.none() = nb::float_(-inf), "col_max"_a.none() = nb::float_(inf),
          "True when the value lies below col_min or above col_max (both ends inclusive).");
}
