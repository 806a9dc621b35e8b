// The engine's numeric kernels for the constraint utilities: distribution
// fitting, dense ranges, summaries and interval tests.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "engine/distributions.hpp"
#include "engine/masks.hpp"
#include "engine/numeric_ranges.hpp"
#include "engine/statistics.hpp"
#include "host/columns.hpp"
#include "host/engine_objects.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

using Values = nb::ndarray<const double, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

std::span<const double> span_of(const Values& v) { return {v.data(), v.shape(0)}; }

nb::object best_distribution(Values values, double tail_probability) {
    std::optional<engine::DistributionFit> fit;
    {
        nb::gil_scoped_release release;
        fit = engine::best_distribution(span_of(values), tail_probability);
    }
    if (!fit) return nb::none();
    return host::fit_to_dict(*fit);
}

std::pair<double, double> central_interval(const std::string& name, nb::dict parameters,
                                           double tail_probability) {
    std::vector<std::pair<std::string, double>> params;
    for (auto [key, value] : parameters)
        params.emplace_back(nb::cast<std::string>(nb::str(key)),
                            host::json_number(value, "a distribution parameter"));
    return engine::central_interval(name, params, tail_probability);
}

nb::list dense_ranges(Values values, double span_fraction, double iqr_fraction) {
    std::vector<engine::NumericRange> ranges;
    {
        nb::gil_scoped_release release;
        ranges = engine::dense_ranges(span_of(values), {span_fraction, iqr_fraction});
    }
    return host::ranges_to_list(ranges);
}

nb::dict summary_to_dict(const engine::NumericSummary& s) {
    nb::dict d;
    d["count"] = s.count;
    d["missing"] = s.missing;
    d["zeros"] = s.zeros;
    d["min"] = s.min;
    d["max"] = s.max;
    d["mean"] = s.mean;
    d["std"] = s.std;
    return d;
}

nb::dict summarize(Values values) {
    engine::NumericSummary s;
    {
        nb::gil_scoped_release release;
        s = engine::summarize(span_of(values));
    }
    return summary_to_dict(s);
}

nb::dict profile(Values values, std::vector<double> qs) {
    engine::NumericProfile p;
    {
        nb::gil_scoped_release release;
        p = engine::profile(span_of(values), qs);
    }
    nb::dict d = summary_to_dict(p.summary);
    d["distinct"] = p.distinct;
    d["quantiles"] = nb::cast(p.quantiles);
    return d;
}

std::vector<double> quantiles(Values values, std::vector<double> qs) {
    nb::gil_scoped_release release;
    return engine::quantiles(span_of(values), qs);
}

nb::object mark_outside(Values values, double lower, double upper) {
    std::vector<std::uint8_t> marks(values.shape(0));
    {
        nb::gil_scoped_release release;
        engine::mark_outside(span_of(values), lower, upper, marks);
    }
    return host::bool_array(marks);
}

}  // namespace

NB_MODULE(_kernels, m) {
    m.doc() = "Numeric kernels behind service.core.constraints.util.";
    m.def("best_distribution", &best_distribution, "values"_a, "tail_probability"_a,
          "The best-fitting candidate distribution as a JSON-ready dictionary, or None.");
    m.def("distribution_families", &engine::distribution_families,
          "The candidate distribution families, in order of preference.");
    m.def("central_interval", &central_interval, "name"_a, "parameters"_a, "tail_probability"_a,
          "The interval that holds all but tail_probability of a distribution's mass.");
    m.def("dense_ranges", &dense_ranges, "values"_a, "span_fraction"_a, "iqr_fraction"_a,
          "Dense value ranges: sorted values cut at gaps wider than span_fraction of the "
          "span and iqr_fraction of the interquartile range.");
    m.def("summarize", &summarize, "values"_a, "Count, missing, zeros, min, max, mean and std.");
    m.def("profile", &profile, "values"_a, "qs"_a,
          "summarize's members, \"distinct\" (NaN counted once, as unique() does) and "
          "\"quantiles\", from one sort.");
    m.def("quantiles", &quantiles, "values"_a, "qs"_a,
          "Linearly interpolated quantiles, NaN ignored.");
    m.def("mark_outside", &mark_outside, "values"_a, "lower"_a, "upper"_a,
          "A boolean array: True where a value lies below lower or above upper.");
}
