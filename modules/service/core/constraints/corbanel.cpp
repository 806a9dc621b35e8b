// CategoricalNumericRangeConstraint: for each frequent category of a source
// column, the dense ranges of a numeric target column's values; payload rows
// whose target lies outside every range of their category violate it.
#include <nanobind/nanobind.h>

#include "engine/masks.hpp"
#include "families/categorical_numeric_range/categorical_numeric_range.hpp"
#include "host/adapters/categories.hpp"
#include "host/adapters/columns.hpp"
#include "host/adapters/constraint.hpp"
#include "host/adapters/constraint_members.hpp"
#include "host/adapters/engine_objects.hpp"
#include "host/adapters/frequent_categories.hpp"
#include "host/adapters/violation_messages.hpp"
#include "host/runtime/instance.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

// An empty C++ type: all of the constraint's state lives in Python attributes, which
// nb::dynamic_attr permits.
struct CategoricalNumericRangeObject {};

// Both helpers look the module up again on each call rather than keeping it.
nb::module_ constants() { return host::constraints_module("constants"); }
nb::module_ util() { return host::constraints_module("util"); }

void init(nb::handle self) {
    // The base DataConstraint initializer runs first with this constraint's name and kind; the
    // attributes below are then set on top.
    host::data_constraint_class().attr("__init__")(self, constants().attr("ConstraintName").attr("CAT_NUM_RANGE_CONSTRAINT"),
                            constants().attr("ConstraintKind").attr("TWO_COLUMN"));
    nb::setattr(self, "source_column", nb::none());
    nb::setattr(self, "target_column", nb::none());
    nb::setattr(self, "content", nb::dict());
}

void learn_constraints(nb::handle self, nb::handle source_column, nb::handle target_column,
                       nb::handle training_data) {
    // The column names the pair adopts are also copied into content, so the stored JSON carries
    // them.
    auto [source, target] = host::adopt_pair_columns(self, source_column, target_column);
    nb::object content = self.attr("content");
    content["source_column"] = source;
    content["target_column"] = target;

    // Frequent categories are measured against the number of training rows.
    const std::vector<nb::object> categories =
        host::frequent_categories(source_column.attr("value_counts"), nb::len(training_data));
    const auto layers = host::category_codes(training_data[source], host::sought_keys(categories));
    auto targets = host::float64_view(training_data[target]);

    // One entry per category, all empty at first, so that when no layer comes back nothing is
    // learnt.
    std::vector<std::vector<engine::NumericRange>> ranges(categories.size());
    if (!layers.empty()) {
        nb::gil_scoped_release release;
        // Category values are distinct, so their codes form one layer.
        ranges = engine::dense_ranges_by_group(layers.front(), targets.values, categories.size());
    }
    nb::dict learnt;
    for (std::size_t i = 0; i < categories.size(); ++i) {
        // Categories without any range are left out of the stored dictionary; constraint_learned
        // is set only when at least one category has a range.
        if (ranges[i].empty()) continue;
        learnt[categories[i]] = host::ranges_to_list(ranges[i]);
        nb::setattr(self, "constraint_learned", nb::bool_(true));
    }
    content["ranges"] = learnt;
}

nb::object check_violations(nb::handle self, nb::handle payload, nb::handle result_df) {
    // The stored ranges must form a dict; its items are read in order, so keys[i] and ranges[i]
    // stay aligned.
    nb::object stored = self.attr("content")["ranges"];
    if (!PyDict_Check(stored.ptr()))
        host::raise_incorrect_type("content[\"ranges\"]", "dict", stored);
    nb::object source_values = payload[self.attr("source_column")];
    const host::KeyKind kind = host::key_kind(source_values);

    std::vector<nb::object> keys;
    std::vector<std::vector<engine::NumericRange>> ranges;
    for (nb::handle item : stored.attr("items")()) {
        // Each stored key, possibly as JSON gave it back, is turned into a key comparable under
        // the payload column's kind.
        keys.push_back(host::comparison_key(item[0], kind));
        std::vector<engine::NumericRange> category_ranges;
        for (nb::handle range : item[1]) category_ranges.push_back(host::dict_to_range(range));
        ranges.push_back(std::move(category_ranges));
    }
    const auto layers = host::category_codes(source_values, host::sought_mapping_keys(keys));
    auto targets = host::float64_view(payload[self.attr("target_column")]);

    std::vector<std::uint8_t> marks(targets.values.size(), 0);
    std::int64_t marked = 0;
    {
        nb::gil_scoped_release release;
        // A row equal to two keys is checked against each key's ranges, and the marks of all
        // layers are merged.
        for (const auto& codes : layers)
            marked = engine::merge_marks(marks, engine::outside_group_ranges(codes, targets.values, ranges));
    }
    // No violation gives an empty dict; otherwise the base class builds the violation info with
    // the outside-category-ranges code.
    if (marked == 0) return nb::dict();
    host::mark_violating_rows(self, payload, result_df, marks);
    return self.attr("get_violation_info")(host::violation_code::kOutsideCategoryRanges, self.attr("columns"));
}

nb::dict to_json(nb::handle self) {
    // The columns are listed source first, then target.
    nb::list columns;
    columns.append(self.attr("source_column"));
    columns.append(self.attr("target_column"));
    return host::constraint_json(self, columns);
}

void from_json(nb::handle self, nb::handle json_obj) {
    nb::object content = host::load_base_json(self, json_obj);
    // Only the two column names are copied from content onto the instance; content itself comes
    // from load_base_json.
    host::adopt_members(self, content, {"source_column", "target_column"});
}

}  // namespace

NB_MODULE(corbanel, m) {
    m.doc() = "The categorical-numeric range constraint.";
    // The base class and the names below are also set as attributes of this module, so that code
    // looking them up here finds them.
    nb::object data_constraint = host::data_constraint_class();
    m.attr("DataConstraint") = data_constraint;
    m.attr("np") = nb::module_::import_("numpy");
    m.attr("pd") = nb::module_::import_("pandas");
    m.attr("DataColumn") = nb::module_::import_("service.core.constraints.column").attr("DataColumn");
    m.attr("ConstraintKind") = constants().attr("ConstraintKind");
    m.attr("ConstraintName") = constants().attr("ConstraintName");
    m.attr("get_numeric_ranges") = util().attr("get_numeric_ranges");
    m.attr("is_min_max_outlier") = util().attr("is_min_max_outlier");

    // def_init attaches init as the class's __init__; each method accepts None for every argument.
    host::def_init(nb::class_<CategoricalNumericRangeObject>(
        m, "CategoricalNumericRangeConstraint", data_constraint, nb::dynamic_attr(),
        "Per frequent category of a source column, the dense ranges of a numeric target column."), &init)
        .def("learn_constraints", &learn_constraints, "source_column"_a.none(), "target_column"_a.none(),
             "training_data"_a.none(),
             "Learns the target's ranges for every category that covers at least 2 % of the rows.")
        .def("_check_violations", &check_violations, "payload"_a.none(), "result_df"_a.none(),
             "Marks the rows whose target lies outside every range of their category.")
        .def("to_json", &to_json, "The constraint's JSON object.")
        .def("from_json", &from_json, "json_obj"_a.none(), "Loads the constraint from its JSON object.");
    // The engine passes over missing values, so the check needs no copy of the payload.
    m.attr("CategoricalNumericRangeConstraint").attr("_missing_values_never_violate") = true;
    m.attr("CategoricalNumericRangeConstraint").attr("_marks_by_position") = true;  // only through host::mark_violating_rows
}
