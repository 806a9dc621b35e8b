// NumericDistributionConstraint: the distribution that best describes a
// numeric column; payload values outside its central mass violate it.
#include <nanobind/nanobind.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "families/numeric_distribution/numeric_distribution.hpp"
#include "host/adapters/columns.hpp"
#include "host/adapters/constraint.hpp"
#include "host/adapters/constraint_members.hpp"
#include "host/adapters/engine_objects.hpp"
#include "host/adapters/violation_messages.hpp"
#include "host/runtime/instance.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

// Holds no C++ state. The constraint's data lives in attributes on the instance, set by the base
// initialiser and by the methods below.
struct NumericDistributionObject {};

// Both functions resolve a constraints submodule through host::constraints_module on each call.
nb::module_ constants() { return host::constraints_module("constants"); }
nb::module_ util() { return host::constraints_module("util"); }

void init(nb::handle self) {
    // The base initialiser sets name LUMIVAR, kind SINGLE_COLUMN and the shared attributes;
    // distribution then starts as an empty dict.
    host::data_constraint_class().attr("__init__")(self, constants().attr("ConstraintName").attr("LUMIVAR"),
                            constants().attr("ConstraintKind").attr("SINGLE_COLUMN"));
    nb::setattr(self, "distribution", nb::dict());
}

void learn_constraints(nb::handle self, nb::handle column, nb::handle training_data) {
    nb::object name = column.attr("name");
    nb::list columns;
    columns.append(name);
    // columns is set before any early return, so even a constraint left unlearned names its
    // column.
    nb::setattr(self, "columns", columns);
    auto values = host::float64_view(training_data[name]);
    // A column whose values are all NaN, including one with no rows at all, returns here with
    // constraint_learned still false and distribution still {}.
    if (std::ranges::all_of(values.values, [](double v) { return std::isnan(v); })) return;
    std::optional<engine::DistributionFit> fit;
    {
        // The GIL is released only around the fit, which works on the float64 values alone.
        nb::gil_scoped_release release;
        fit = engine::numeric_distribution::learn(values.values);
    }
    // Without a fit, distribution becomes None, content gets no distribution and
    // constraint_learned stays false.
    nb::object distribution = fit ? nb::object(host::fit_to_dict(*fit)) : nb::none();
    nb::setattr(self, "distribution", distribution);
    if (!fit) return;
    // The fit is stored in content, which is what the check reads and what to_json writes.
    self.attr("content")["distribution"] = distribution;
    nb::setattr(self, "constraint_learned", nb::bool_(true));
}

nb::object check_violations(nb::handle self, nb::handle payload, nb::handle result_df) {
    // Read from content, so a constraint loaded by from_json checks the same way as one just
    // learned.
    nb::object distribution = self.attr("content").attr("get")("distribution");
    const auto interval =
        engine::numeric_distribution::bounds(host::description_from_dict(distribution));
    auto values = host::float64_view(payload[self.attr("columns")[0]]);
    // One mark per payload row, all zero until the engine sets those outside the interval.
    std::vector<std::uint8_t> marks(values.values.size());
    std::int64_t outliers = 0;
    {
        nb::gil_scoped_release release;
        // The engine returns the outlier count and fills marks while the GIL is released.
        outliers = engine::numeric_distribution::check(values.values, interval, marks);
    }
    // With no outliers, an empty dict is returned and result_df is left as it was.
    if (outliers == 0) return nb::dict();
    host::mark_violating_rows(self, payload, result_df, marks);
    return self.attr("get_violation_info")(host::violation_code::kDistributionOutlier, self.attr("columns"));
}

nb::dict to_json(nb::handle self) { return host::constraint_json(self, self.attr("columns")); }

void from_json(nb::handle self, nb::handle json_obj) {
    nb::object content = host::load_base_json(self, json_obj);
    // After the base members are loaded, distribution is taken from the content as its own
    // attribute.
    host::adopt_members(self, content, {"distribution"});
}

}  // namespace

NB_MODULE(lumivar, m) {
    m.doc() = "The numeric distribution constraint.";
    nb::object data_constraint = host::data_constraint_class();
    m.attr("DataConstraint") = data_constraint;
    m.attr("pd") = nb::module_::import_("pandas");
    m.attr("DataColumn") = nb::module_::import_("service.core.constraints.column").attr("DataColumn");
    m.attr("ConstraintKind") = constants().attr("ConstraintKind");
    m.attr("ConstraintName") = constants().attr("ConstraintName");
    for (const char* name : {"get_best_distribution", "is_distribution_outlier", "remove_outliers"})
        m.attr(name) = util().attr(name);

    host::def_init(nb::class_<NumericDistributionObject>(
        m, "NumericDistributionConstraint", data_constraint, nb::dynamic_attr(),
        "The distribution that best describes a numeric column of the training data."), &init)
        .def("learn_constraints", &learn_constraints, "column"_a.none(), "training_data"_a.none(),
             "Fits the best distribution to the column's values, outliers removed.")
        .def("_check_violations", &check_violations, "payload"_a.none(), "result_df"_a.none(),
             "Marks the rows whose value is an outlier under the learnt distribution.")
        .def("to_json", &to_json, "The constraint's JSON object.")
        .def("from_json", &from_json, "json_obj"_a.none(), "Loads the constraint from its JSON object.");
    // The engine passes over missing values, so the check needs no copy of the payload.
    m.attr("NumericDistributionConstraint").attr("_missing_values_never_violate") = true;
    m.attr("NumericDistributionConstraint").attr("_marks_by_position") = true;  // only through host::mark_violating_rows
}
