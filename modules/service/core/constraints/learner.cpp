// The service-side learner: ColStatsComputer classifies the feature columns
// and registers their records, SingleColCtrLearner and TwoColCtrLearner
// construct, learn and add the constraints, and DataConstraintLearner runs
// the three in order. Progress goes to tqdm bars, an optional callback and,
// in debug mode, timing lines printed through Python's print (so redirects of
// sys.stdout see them).
#include <nanobind/nanobind.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "families/categorical_distribution/categorical_distribution.hpp"
#include "host/columns.hpp"
#include "host/constraint.hpp"
#include "host/instance.hpp"
#include "host/errors.hpp"
#include "host/truthy.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

using host::truthy;

struct ColStatsComputerObject {};
struct SingleColCtrLearnerObject {};
struct TwoColCtrLearnerObject {};
struct DataConstraintLearnerObject {};

constexpr const char* kSkipMessage =
    "Skiping column '{}' from constraint learning process as it has large number of unique "
    "values. Please tweak 'categorical_unique_threshold' for more control on this.";
constexpr const char* kThresholdMessage =
    "Value of 'categorical_unique_threshold' should be be between 0 and 1.";

// Everything the learner uses from other modules is looked up on its own
// module at call time, where the module's initialisation put it.
nb::object learner_attr(const char* name) {
    return nb::module_::import_("service.core.constraints.learner").attr(name);
}

nb::object column_type(const char* member) { return learner_attr("ColumnType").attr(member); }

void print_line(nb::handle text) { nb::module_::import_("builtins").attr("print")(text); }

double now_ms() { return nb::cast<double>(nb::module_::import_("time").attr("time")()) * 1000.0; }

void require_list(nb::handle value, const char* arg) {
    host::require_exact_type(value, &PyList_Type, arg);
}

void require_list_or_none(nb::handle value, const char* arg) {
    if (!value.is_none()) require_list(value, arg);
}

// float(x) as a typed float argument converts it: numbers and objects with
// __float__ or __index__; anything else is a type error.
double as_threshold(nb::handle value) {
    const double threshold = PyFloat_AsDouble(value.ptr());
    if (threshold == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return threshold;
}

// The two truth values of an override decision, unpacked as `a, b = decision`.
std::pair<nb::object, nb::object> unpack_decision(nb::handle decision) {
    std::vector<nb::object> items;
    for (nb::handle item : decision) {
        items.push_back(nb::borrow(item));
        if (items.size() > 2) host::raise_with(PyExc_ValueError, "too many values to unpack (expected 2)");
    }
    if (items.size() < 2) {
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zu)", items.size());
        throw nb::python_error();
    }
    return {items[0], items[1]};
}

// A progress bar on the process's current standard output.
nb::object progress_bar(nb::handle total_or_iterable, bool is_iterable, const char* desc,
                        const char* unit, bool disable) {
    nb::object tqdm = nb::module_::import_("tqdm").attr("tqdm");
    nb::object out = nb::module_::import_("sys").attr("stdout");
    if (is_iterable)
        return tqdm(total_or_iterable, "desc"_a = desc, "file"_a = out, "unit"_a = unit,
                    "dynamic_ncols"_a = true, "disable"_a = disable);
    return tqdm("total"_a = total_or_iterable, "desc"_a = desc, "file"_a = out, "unit"_a = unit,
                "dynamic_ncols"_a = true, "disable"_a = disable);
}

// The attributes shared by the column statistics and the learners.
void store_common(nb::handle self, nb::handle ctrset, nb::handle training_data,
                  nb::handle feature_columns, nb::handle categorical_columns,
                  nb::handle progress_bar_flag) {
    host::make_ready(self);
    require_list(feature_columns, "feature_columns");
    require_list(categorical_columns, "categorical_columns");
    nb::setattr(self, "constraint_set", ctrset);
    nb::setattr(self, "training_data", training_data);
    nb::setattr(self, "feature_columns", feature_columns);
    nb::setattr(self, "categorical_columns", categorical_columns);
    nb::setattr(self, "progress_bar", nb::bool_(truthy(progress_bar_flag)));
}

// ---- ColStatsComputer ----------------------------------------------------

void col_stats_init(nb::handle self, nb::handle ctrset, nb::handle training_data,
                    nb::handle feature_columns, nb::handle categorical_columns,
                    nb::handle progress_bar_flag) {
    store_common(self, ctrset, training_data, feature_columns, categorical_columns, progress_bar_flag);
}

nb::object classify(nb::handle self, nb::handle name, double threshold) {
    nb::object column_data = self.attr("training_data")[name];
    const std::size_t rows = nb::len(column_data);
    const std::size_t distinct = host::distinct_count(column_data);
    if (PySequence_Contains(self.attr("categorical_columns").ptr(), name.ptr()) == 1) {
        if (engine::categorical_distribution::too_many_categories(distinct, rows, threshold)) {
            print_line(nb::str(kSkipMessage).attr("format")(name));
            return nb::make_tuple(column_type("CATEGORICAL"), true);
        }
        return nb::make_tuple(column_type("CATEGORICAL"), false);
    }
    if (PyErr_Occurred()) throw nb::python_error();
    // 5 x round(log2(rows)), rounded as Python rounds; no rows fails here.
    nb::object log2 = learner_attr("np").attr("log2")(rows);
    nb::object bound = nb::int_(5) * nb::module_::import_("builtins").attr("round")(log2);
    const bool discrete = nb::int_(distinct) <= bound;
    return nb::make_tuple(column_type(discrete ? "NUMERIC_DISCRETE" : "NUMERIC_CONTINUOUS"), false);
}

void col_stats_compute(nb::handle self, nb::handle categorical_unique_threshold) {
    const double threshold = as_threshold(categorical_unique_threshold);
    if (!(threshold > 0.0) || threshold > 1.0) host::raise_with(PyExc_Exception, kThresholdMessage);
    nb::object bar = progress_bar(self.attr("feature_columns"), true, "Computing feature stats...",
                                  "features", !truthy(self.attr("progress_bar")));
    nb::object data_column = learner_attr("DataColumn");
    for (nb::handle name : bar) {
        nb::object kind = classify(self, name, threshold);
        nb::object record = data_column(name, kind[0]);
        nb::setattr(record, "skip_learning", kind[1]);
        record.attr("compute_stats")(self.attr("training_data"));
        self.attr("constraint_set").attr("add_cl")(record);
    }
}

// ---- the learners ----------------------------------------------------------

void learner_init(nb::handle self, nb::handle ctrset, nb::handle training_data,
                  nb::handle feature_columns, nb::handle categorical_columns,
                  nb::handle progress_bar_flag, nb::handle callback, nb::handle debug) {
    store_common(self, ctrset, training_data, feature_columns, categorical_columns, progress_bar_flag);
    nb::setattr(self, "callback", callback);
    nb::setattr(self, "debug", nb::bool_(truthy(debug)));
}

nb::object new_bar(nb::handle self, std::size_t total, const char* desc) {
    const bool disable = !truthy(self.attr("progress_bar")) || truthy(self.attr("debug"));
    return progress_bar(nb::int_(total), false, desc, "constraints", disable);
}

bool has_callback(nb::handle self) { return truthy(self.attr("callback")); }

// Learns (or, when switched off, only counts) one constraint; `learn` does
// the type-specific learning call, `debug_line` gives the timing line's fields.
template <class Learn>
void handle_constraint(nb::handle self, nb::handle constraint, nb::handle tqdm_bar,
                       nb::handle is_learn_constraint, Learn&& learn, nb::list debug_fields) {
    const double start = now_ms();
    if (truthy(is_learn_constraint)) {
        learn();
        self.attr("constraint_set").attr("add_ctr")(constraint);
    } else {
        nb::setattr(constraint, "constraint_learned", nb::bool_(true));
    }
    if (has_callback(self) && truthy(constraint.attr("constraint_learned")))
        self.attr("callback")(constraint.attr("name"), start);
    if (truthy(self.attr("debug"))) {
        debug_fields.append(constraint.attr("name").attr("value"));
        debug_fields.append(now_ms() - start);
        std::string pattern = "{}";
        for (std::size_t i = 1; i < debug_fields.size(); ++i) pattern += ",{}";
        print_line(nb::str(pattern.c_str()).attr("format")(*debug_fields));
    }
    tqdm_bar.attr("update")("n"_a = 1);
}

void single_helper(nb::handle self, nb::handle column, nb::handle constraint, nb::handle tqdm_bar,
                   nb::handle is_learn_constraint) {
    nb::list fields;
    fields.append(column.attr("name"));
    handle_constraint(
        self, constraint, tqdm_bar, is_learn_constraint,
        [&] { constraint.attr("learn_constraints")(column, self.attr("training_data")); }, fields);
}

void two_helper(nb::handle self, nb::handle src_col, nb::handle tgt_col, nb::handle constraint,
                nb::handle tqdm_bar, nb::handle is_learn_constraint) {
    nb::object columns = self.attr("constraint_set").attr("columns");
    nb::object source = columns[src_col];
    nb::object target = columns[tgt_col];
    nb::list fields;
    fields.append(src_col);
    fields.append(tgt_col);
    handle_constraint(self, constraint, tqdm_bar, is_learn_constraint,
                      [&] {
                          constraint.attr("learn_constraints")("source_column"_a = source,
                                                               "target_column"_a = target,
                                                               "training_data"_a = self.attr("training_data"));
                      },
                      fields);
}

std::pair<nb::object, nb::object> decide(nb::handle names, const char* kind, nb::handle user_overrides) {
    nb::object kind_value = learner_attr("ConstraintKind").attr(kind).attr("value");
    return unpack_decision(learner_attr("check_user_override")(
        "column_names"_a = names, "constraint_kind"_a = kind_value, "user_overrides"_a = user_overrides));
}

bool is_type(nb::handle record, const char* member) {
    return record.attr("dtype").equal(column_type(member));
}

bool is_categorical_like(nb::handle record) {
    return is_type(record, "CATEGORICAL") || is_type(record, "NUMERIC_DISCRETE");
}

void single_learn(nb::handle self, nb::handle user_overrides) {
    require_list_or_none(user_overrides, "user_overrides");
    nb::object records = self.attr("constraint_set").attr("columns").attr("values")();
    std::size_t total = 0;
    for (nb::handle record : records) {
        if (truthy(record.attr("skip_learning"))) continue;
        if (is_categorical_like(record)) total += 1;
        else if (!(is_type(record, "NUMERIC_CONTINUOUS") && truthy(record.attr("sparse")))) total += 2;
    }
    nb::object bar = new_bar(self, total, "Learning single feature constraints...");
    if (truthy(self.attr("debug"))) print_line(nb::str("Column,Constraint,Time(ms)"));
    nb::object helper = self.attr("_learn_constraints_helper");
    for (nb::handle record : self.attr("constraint_set").attr("columns").attr("values")()) {
        const bool categorical = is_categorical_like(record);
        if (truthy(record.attr("skip_learning")) || (!categorical && truthy(record.attr("sparse"))))
            continue;
        nb::list names;
        names.append(record.attr("name"));
        auto [distribution, range] = decide(names, "SINGLE_COLUMN", user_overrides);
        if (categorical) {
            helper("column"_a = record, "constraint"_a = learner_attr("CategoricalDistributionConstraint")(),
                   "tqdm_bar"_a = bar, "is_learn_constraint"_a = distribution);
        } else {
            helper("column"_a = record, "constraint"_a = learner_attr("NumericDistributionConstraint")(),
                   "tqdm_bar"_a = bar, "is_learn_constraint"_a = distribution);
            helper("column"_a = record, "constraint"_a = learner_attr("NumericRangeConstraint")(),
                   "tqdm_bar"_a = bar, "is_learn_constraint"_a = range);
        }
    }
    if (has_callback(self)) self.attr("callback")();
    bar.attr("close")();
}

using Pairs = std::vector<std::pair<nb::object, nb::object>>;

// The groups of column names the pairs are built from.
struct Groups {
    std::vector<nb::object> sources;  // categorical, then numeric-discrete
    std::vector<nb::object> continuous;
};

Groups column_groups(nb::handle self) {
    nb::object columns = self.attr("constraint_set").attr("columns");
    Groups groups;
    for (nb::handle name : self.attr("categorical_columns"))
        if (!truthy(columns[name].attr("skip_learning"))) groups.sources.push_back(nb::borrow(name));
    std::vector<nb::object> discrete;
    for (nb::handle name : self.attr("feature_columns")) {
        nb::object record = columns[name];
        if (is_type(record, "NUMERIC_DISCRETE")) discrete.push_back(nb::borrow(name));
        else if (is_type(record, "NUMERIC_CONTINUOUS") && !truthy(record.attr("sparse")))
            groups.continuous.push_back(nb::borrow(name));
    }
    groups.sources.insert(groups.sources.end(), discrete.begin(), discrete.end());
    return groups;
}

// Each unordered pair of distinct names once, in first-seen order.
Pairs categorical_pairs(const std::vector<nb::object>& names) {
    Pairs pairs;
    auto contains = [&](nb::handle x, nb::handle y) {
        for (const auto& [a, b] : pairs)
            if (a.equal(x) && b.equal(y)) return true;
        return false;
    };
    for (const auto& x : names)
        for (const auto& y : names)
            if (!x.equal(y) && !contains(y, x) && !contains(x, y)) pairs.emplace_back(x, y);
    return pairs;
}

void two_learn(nb::handle self, nb::handle user_overrides) {
    require_list_or_none(user_overrides, "user_overrides");
    const Groups groups = column_groups(self);
    Pairs numeric_pairs;
    for (const auto& a : groups.sources)
        for (const auto& c : groups.continuous) numeric_pairs.emplace_back(a, c);
    const Pairs pairs_of_categories = categorical_pairs(groups.sources);

    nb::object bar = new_bar(self, 2 * numeric_pairs.size() + pairs_of_categories.size(),
                             "Learning two feature constraints...");
    if (truthy(self.attr("debug"))) print_line(nb::str("SourceColumn,TargetColumn,Constraint,Time(ms)"));
    nb::object helper = self.attr("_learn_constraints_helper");

    // (pairs, constraint type, whether it follows the range decision)
    const std::tuple<const Pairs*, const char*, bool> loops[] = {
        {&numeric_pairs, "CategoricalNumericRangeConstraint", true},
        {&numeric_pairs, "CategoricalNumericDistributionConstraint", false},
        {&pairs_of_categories, "CatCatDistributionConstraint", false},
    };
    for (const auto& [pairs, type, follows_range] : loops) {
        for (const auto& [s, t] : *pairs) {
            nb::list names;
            names.append(s);
            names.append(t);
            auto [distribution, range] = decide(names, "TWO_COLUMN", user_overrides);
            helper("src_col"_a = s, "tgt_col"_a = t, "constraint"_a = learner_attr(type)(),
                   "tqdm_bar"_a = bar, "is_learn_constraint"_a = follows_range ? range : distribution);
        }
        if (has_callback(self)) self.attr("callback")();
    }
    bar.attr("close")();
}

// ---- DataConstraintLearner -------------------------------------------------

void driver_init(nb::handle self, nb::handle training_data, nb::handle feature_columns,
                 nb::handle categorical_columns, nb::handle progress_bar_flag, nb::handle callback) {
    host::make_ready(self);
    require_list(feature_columns, "feature_columns");
    require_list(categorical_columns, "categorical_columns");
    nb::setattr(self, "training_data", training_data);
    nb::setattr(self, "feature_columns", feature_columns);
    nb::setattr(self, "categorical_columns", categorical_columns);
    nb::setattr(self, "progress_bar", nb::bool_(truthy(progress_bar_flag)));
    nb::setattr(self, "callback", callback);
    nb::setattr(self, "constraint_set", learner_attr("DataConstraintSet")());
}

nb::object driver_learn(nb::handle self, nb::handle enable_two_col_learner,
                        nb::handle categorical_unique_threshold, nb::handle debug,
                        nb::handle user_overrides) {
    nb::float_ threshold(as_threshold(categorical_unique_threshold));
    nb::bool_ debug_flag(truthy(debug));
    require_list_or_none(user_overrides, "user_overrides");
    nb::object ctrset = self.attr("constraint_set");
    nb::object data = self.attr("training_data");
    nb::object features = self.attr("feature_columns");
    nb::object categorical = self.attr("categorical_columns");
    nb::object bar_flag = self.attr("progress_bar");
    nb::object callback = self.attr("callback");

    learner_attr("ColStatsComputer")(ctrset, data, features, categorical, bar_flag)
        .attr("compute_stats")(threshold);
    learner_attr("SingleColCtrLearner")(ctrset, data, features, categorical, bar_flag, callback,
                                        "debug"_a = debug_flag)
        .attr("learn_constraints")("user_overrides"_a = user_overrides);
    if (truthy(enable_two_col_learner))
        learner_attr("TwoColCtrLearner")(ctrset, data, features, categorical, bar_flag, callback,
                                         "debug"_a = debug_flag)
            .attr("learn_constraints")("user_overrides"_a = user_overrides);
    return ctrset;
}

}  // namespace

NB_MODULE(learner, m) {
    m.doc() = "Learns the service-side data constraints from a pandas training frame.";
    // What the classes use at call time; a failed import fails the module's import.
    for (const char* name : {"sys", "time"}) m.attr(name) = nb::module_::import_(name);
    m.attr("reduce") = nb::module_::import_("functools").attr("reduce");
    m.attr("product") = nb::module_::import_("itertools").attr("product");
    nb::module_ typing = nb::module_::import_("typing");
    m.attr("List") = typing.attr("List");
    m.attr("Optional") = typing.attr("Optional");
    m.attr("np") = nb::module_::import_("numpy");
    m.attr("pd") = nb::module_::import_("pandas");
    m.attr("tqdm") = nb::module_::import_("tqdm").attr("tqdm");
    const std::pair<const char*, const char*> imports[] = {
        {"kestiva", "CatCatDistributionConstraint"},
        {"categorical_distribution_constraint", "CategoricalDistributionConstraint"},
        {"catnum_distribution_constraint", "CategoricalNumericDistributionConstraint"},
        {"corbanel", "CategoricalNumericRangeConstraint"},
        {"column", "DataColumn"},
        {"constants", "ColumnType"},
        {"constants", "ConstraintKind"},
        {"entity", "DataConstraintSet"},
        {"lumivar", "NumericDistributionConstraint"},
        {"pellicot", "NumericRangeConstraint"},
        {"util", "check_user_override"},
    };
    for (const auto& [module, name] : imports) m.attr(name) = host::constraints_module(module).attr(name);

    nb::list shared_overrides;  // the one default list, only ever passed on
    constexpr double kUniqueThreshold = engine::categorical_distribution::kUniqueThreshold;

    nb::class_<ColStatsComputerObject>(m, "ColStatsComputer", nb::dynamic_attr(),
                                       "Class to compute column information from training data")
        .def("__init__", &col_stats_init, nb::arg("ctrset").none(), nb::arg("training_data").none(), nb::arg("feature_columns").none(),
             nb::arg("categorical_columns").none(), nb::arg("progress_bar").none())
        .def("compute_stats", &col_stats_compute, nb::arg("categorical_unique_threshold").none() = kUniqueThreshold,
             "Classifies every feature column and registers its record in the constraint set.");

    nb::class_<SingleColCtrLearnerObject>(m, "SingleColCtrLearner", nb::dynamic_attr(),
                                          "Class to learn single column constraints from training data")
        .def("__init__", &learner_init, nb::arg("ctrset").none(), nb::arg("training_data").none(), nb::arg("feature_columns").none(),
             nb::arg("categorical_columns").none(), nb::arg("progress_bar").none(), nb::arg("callback").none() = nb::none(), nb::arg("debug").none() = false)
        .def("learn_constraints", &single_learn, nb::arg("user_overrides").none() = shared_overrides,
             "Learns the single-column constraints of every registered column.")
        .def("_learn_constraints_helper", &single_helper, nb::arg("column").none(), nb::arg("constraint").none(), nb::arg("tqdm_bar").none(),
             nb::arg("is_learn_constraint").none(), "Learns, or skips, one constraint of one column.");

    nb::class_<TwoColCtrLearnerObject>(m, "TwoColCtrLearner", nb::dynamic_attr(),
                                       "Class to learn two column constraints from training data")
        .def("__init__", &learner_init, nb::arg("ctrset").none(), nb::arg("training_data").none(), nb::arg("feature_columns").none(),
             nb::arg("categorical_columns").none(), nb::arg("progress_bar").none(), nb::arg("callback").none() = nb::none(), nb::arg("debug").none() = false)
        .def("learn_constraints", &two_learn, nb::arg("user_overrides").none() = shared_overrides,
             "Learns the two-column constraints of every column pair.")
        .def("_learn_constraints_helper", &two_helper, nb::arg("src_col").none(), nb::arg("tgt_col").none(), nb::arg("constraint").none(),
             nb::arg("tqdm_bar").none(), nb::arg("is_learn_constraint").none(), "Learns, or skips, one constraint of one pair.");

    nb::class_<DataConstraintLearnerObject>(
        m, "DataConstraintLearner", nb::dynamic_attr(),
        "Learns a constraint set from a pandas training frame: column statistics, then single- "
        "and, when enabled, two-column constraints.")
        .def("__init__", &driver_init, nb::arg("training_data").none(), nb::arg("feature_columns").none(),
             nb::arg("categorical_columns").none(), nb::arg("progress_bar").none(), nb::arg("callback").none() = nb::none())
        .def("learn_constraints", &driver_learn, nb::arg("enable_two_col_learner").none(),
             nb::arg("categorical_unique_threshold").none() = kUniqueThreshold, nb::arg("debug").none() = false,
             nb::arg("user_overrides").none() = shared_overrides, "Learns and returns the constraint set.");
}
