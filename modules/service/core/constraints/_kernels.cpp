// The engine's numeric kernels behind the column statistics: summaries,
// quantiles and interval tests. (The constraint helpers of util run the
// families' rules.)
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/vector.h>

#include "engine/masks.hpp"
#include "engine/statistics.hpp"
#include "host/adapters/columns.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

using Values = nb::ndarray<const double, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

// A view over the array's buffer without a copy; each caller's array parameter stays alive for the
// whole call, so the view does not outlive it.
std::span<const double> span_of(const Values& v) { return {v.data(), v.shape(0)}; }

// The shared summary keys, which profile's dictionary extends.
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

// The summary is computed without the GIL; the dictionary is built after the GIL is taken back.
nb::dict summarize(Values values) {
    engine::NumericSummary s;
    {
        nb::gil_scoped_release release;
        s = engine::summarize(span_of(values));
    }
    return summary_to_dict(s);
}

// qs arrives as a copy of the caller's sequence; the summary, the distinct count and the quantiles
// come from one engine call.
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
    // The GIL stays released until the function returns; nanobind turns the returned vector into a
    // Python object only after the guard has taken the GIL back.
    nb::gil_scoped_release release;
    return engine::quantiles(span_of(values), qs);
}

nb::object mark_outside(Values values, double lower, double upper) {
    // One zero-initialized flag per value, filled by the engine and then turned into a boolean
    // array.
    std::vector<std::uint8_t> marks(values.shape(0));
    {
        nb::gil_scoped_release release;
        engine::mark_outside(span_of(values), lower, upper, marks);
    }
    return host::bool_array(marks);
}

}  // namespace

NB_MODULE(_kernels, m) {
    m.doc() = "Numeric kernels behind the column statistics.";
    m.def("summarize", &summarize, "values"_a, "Count, missing, zeros, min, max, mean and std.");
    m.def("profile", &profile, "values"_a, "qs"_a,
          "summarize's members, \"distinct\" (NaN counted once, as unique() does) and "
          "\"quantiles\", from one sort.");
    m.def("quantiles", &quantiles, "values"_a, "qs"_a,
          "Linearly interpolated quantiles, NaN ignored.");
    m.def("mark_outside", &mark_outside, "values"_a, "lower"_a, "upper"_a,
          "A boolean array: True where a value lies below lower or above upper.");
}
