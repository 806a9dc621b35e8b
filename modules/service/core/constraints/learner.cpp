// The service-side learner: ColStatsComputer classifies the feature columns
// and registers their records, SingleColCtrLearner and TwoColCtrLearner
// construct, learn and add the constraints, and DataConstraintLearner runs
// the three in order. Progress goes to tqdm bars, an optional callback and,
// in debug mode, timing lines printed through Python's print (so redirects of
// sys.stdout see them).
#include <nanobind/nanobind.h>

#include <string>
#include <utility>
#include <vector>

#include "families/categorical_distribution/categorical_distribution.hpp"
#include "host/adapters/columns.hpp"
#include "host/adapters/constraint.hpp"
#include "host/adapters/user_overrides.hpp"
#include "host/runtime/errors.hpp"
#include "host/runtime/instance.hpp"
#include "host/runtime/truthy.hpp"
#include "learner/learning_plan.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

using host::truthy;

// The four classes keep no C++ state. Each instance holds its data in attributes set on it, which
// nb::dynamic_attr allows, so every method reads and writes that state through self.
struct ColStatsComputerObject {};
struct SingleColCtrLearnerObject {};
struct TwoColCtrLearnerObject {};
struct DataConstraintLearnerObject {};

// Formatted with the column's name and printed, not raised, when a categorical column is flagged
// to be skipped; the column is still registered.
constexpr const char* kSkipMessage =
    "Skiping column '{}' from constraint learning process as it has large number of unique "
    "values. Please tweak 'categorical_unique_threshold' for more control on this.";
// Raised as a plain Exception by compute_stats. The check there admits any value above 0 up to and
// including 1, so 0 and NaN fail while 1 passes.
constexpr const char* kThresholdMessage =
    "Value of 'categorical_unique_threshold' should be be between 0 and 1.";

// Everything the learner uses from other modules is looked up on its own
// module at call time, where the module's initialisation put it.
nb::object learner_attr(const char* name) {
    // Each call imports the module by its dotted name and reads the name from it, so an attribute
    // replaced on the module after initialisation is what the classes use.
    return nb::module_::import_("service.core.constraints.learner").attr(name);
}

// Returns the named member of the ColumnType enumeration published on this module.
nb::object column_type(const char* member) { return learner_attr("ColumnType").attr(member); }

// Going through builtins.print means the text lands wherever sys.stdout points at the time of the
// call.
void print_line(nb::handle text) { nb::module_::import_("builtins").attr("print")(text); }

// Wall-clock time in milliseconds as a float. handle_constraint uses it both as the start stamp
// handed to the callback and to measure the elapsed time.
double now_ms() { return nb::cast<double>(nb::module_::import_("time").attr("time")()) * 1000.0; }

// Checks the value against the list type through host::require_exact_type; arg names the argument
// in any error.
void require_list(nb::handle value, const char* arg) {
    host::require_exact_type(value, &PyList_Type, arg);
}

// None is accepted unchecked, which is how user_overrides may be left out.
void require_list_or_none(nb::handle value, const char* arg) {
    if (!value.is_none()) require_list(value, arg);
}

// float(x) as a typed float argument converts it: numbers and objects with
// __float__ or __index__; anything else is a type error.
double as_threshold(nb::handle value) {
    // PyFloat_AsDouble signals failure by returning -1.0 with an exception set. A real -1.0 leaves
    // no exception, so both conditions are needed to tell the two apart.
    const double threshold = PyFloat_AsDouble(value.ptr());
    if (threshold == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return threshold;
}

// A progress bar on the process's current standard output.
nb::object progress_bar(nb::handle total_or_iterable, bool is_iterable, const char* desc,
                        const char* unit, bool disable) {
    // Both tqdm and sys.stdout are looked up on each call, so a bar follows a redirect made after
    // import.
    nb::object tqdm = nb::module_::import_("tqdm").attr("tqdm");
    nb::object out = nb::module_::import_("sys").attr("stdout");
    // With is_iterable the bar wraps the iterable and advances as it is iterated. Otherwise it
    // gets a total and the caller advances it with update, as the learners do.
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
    // Both lists are checked before any attribute is set, so a failed check leaves the instance
    // without any of these attributes.
    require_list(feature_columns, "feature_columns");
    require_list(categorical_columns, "categorical_columns");
    nb::setattr(self, "constraint_set", ctrset);
    nb::setattr(self, "training_data", training_data);
    nb::setattr(self, "feature_columns", feature_columns);
    nb::setattr(self, "categorical_columns", categorical_columns);
    // Stored as a bool of the flag's truthiness rather than as the object given.
    nb::setattr(self, "progress_bar", nb::bool_(truthy(progress_bar_flag)));
}

// ---- ColStatsComputer ----------------------------------------------------

void col_stats_init(nb::handle self, nb::handle ctrset, nb::handle training_data,
                    nb::handle feature_columns, nb::handle categorical_columns,
                    nb::handle progress_bar_flag) {
    // Computing the statistics needs only the shared attributes, with no callback or debug flag.
    store_common(self, ctrset, training_data, feature_columns, categorical_columns, progress_bar_flag);
}

// Returns a (ColumnType member, skip flag) tuple; only a categorical column can come back with the
// flag set.
nb::object classify(nb::handle self, nb::handle name, double threshold) {
    nb::object column_data = self.attr("training_data")[name];
    const std::size_t rows = nb::len(column_data);
    const std::size_t distinct = host::distinct_count(column_data);
    // PySequence_Contains gives 1, 0, or -1 with an exception set; only 1 counts as categorical.
    if (PySequence_Contains(self.attr("categorical_columns").ptr(), name.ptr()) == 1) {
        // A categorical column over the engine's limit, judged from its distinct count, row count
        // and threshold, stays CATEGORICAL but is flagged so the learners leave it out.
        if (engine::categorical_distribution::too_many_categories(distinct, rows, threshold)) {
            print_line(nb::str(kSkipMessage).attr("format")(name));
            return nb::make_tuple(column_type("CATEGORICAL"), true);
        }
        return nb::make_tuple(column_type("CATEGORICAL"), false);
    }
    // A -1 from the membership test falls through to here and raises its pending error, instead of
    // the column being classed as numeric.
    if (PyErr_Occurred()) throw nb::python_error();
    // 5 x round(log2(rows)), rounded as Python rounds. Without rows the
    // logarithm is minus infinity and rounding it fails (OverflowError); the
    // message says why.
    if (rows == 0)
        host::raise_with(PyExc_OverflowError,
                         "The training data has no rows: the number of distinct values a numeric "
                         "column may have to count as discrete, 5 x round(log2(rows)), is undefined.");
    // Example: 1000 rows give log2 of about 9.97, which rounds to 10, so the bound is 50. A column
    // with 50 distinct values is NUMERIC_DISCRETE, and one with 51 is NUMERIC_CONTINUOUS.
    nb::object log2 = learner_attr("np").attr("log2")(rows);
    nb::object bound = nb::int_(5) * nb::module_::import_("builtins").attr("round")(log2);
    // A single-row frame gives log2 of 0 and a bound of 0, so every column with any value there
    // counts as continuous.
    const bool discrete = nb::int_(distinct) <= bound;
    return nb::make_tuple(column_type(discrete ? "NUMERIC_DISCRETE" : "NUMERIC_CONTINUOUS"), false);
}

void col_stats_compute(nb::handle self, nb::handle categorical_unique_threshold) {
    // The threshold is converted and range-checked before the bar is created, so a bad value
    // raises before any column is registered.
    const double threshold = as_threshold(categorical_unique_threshold);
    if (!(threshold > 0.0) || threshold > 1.0) host::raise_with(PyExc_Exception, kThresholdMessage);
    // The bar wraps feature_columns itself; its display is off when the progress_bar attribute is
    // false.
    nb::object bar = progress_bar(self.attr("feature_columns"), true, "Computing feature stats...",
                                  "features", !truthy(self.attr("progress_bar")));
    nb::object data_column = learner_attr("DataColumn");
    // Columns are classified and registered one at a time in feature_columns order. A column
    // listed only in categorical_columns is not registered here.
    for (nb::handle name : bar) {
        nb::object kind = classify(self, name, threshold);
        // kind[0] is the ColumnType and kind[1] the skip flag from classify.
        nb::object record = data_column(name, kind[0]);
        nb::setattr(record, "skip_learning", kind[1]);
        // The record computes its statistics from the whole training frame before it is added, so
        // the set receives it complete.
        record.attr("compute_stats")(self.attr("training_data"));
        // add_cl registers the record; both learners later read the registered records through
        // constraint_set.columns.
        self.attr("constraint_set").attr("add_cl")(record);
    }
}

// ---- the learners ----------------------------------------------------------

void learner_init(nb::handle self, nb::handle ctrset, nb::handle training_data,
                  nb::handle feature_columns, nb::handle categorical_columns,
                  nb::handle progress_bar_flag, nb::handle callback, nb::handle debug) {
    // Both learners share this initialiser: the common attributes, plus the callback stored as
    // given (None by default) and debug stored as a bool.
    store_common(self, ctrset, training_data, feature_columns, categorical_columns, progress_bar_flag);
    nb::setattr(self, "callback", callback);
    nb::setattr(self, "debug", nb::bool_(truthy(debug)));
}

// The bar counts constraints. It is hidden when progress is off and also whenever debug is on,
// which leaves the printed timing lines alone on standard output.
nb::object new_bar(nb::handle self, std::size_t total, const char* desc) {
    const bool disable = !truthy(self.attr("progress_bar")) || truthy(self.attr("debug"));
    return progress_bar(nb::int_(total), false, desc, "constraints", disable);
}

// A None callback is false, so no callbacks are made.
bool has_callback(nb::handle self) { return truthy(self.attr("callback")); }

// Learns (or, when switched off, only counts) one constraint; `learn` does
// the type-specific learning call, `debug_line` gives the timing line's fields.
template <class Learn>
void handle_constraint(nb::handle self, nb::handle constraint, nb::handle tqdm_bar,
                       nb::handle is_learn_constraint, Learn&& learn, nb::list debug_fields) {
    // Taken before learning, so the callback receives the moment this constraint started and the
    // debug line covers the whole time spent on it.
    const double start = now_ms();
    // A learned constraint is added to the set. A switched-off one is not added but is marked
    // learned, so it still advances the bar and still reaches the callback.
    if (truthy(is_learn_constraint)) {
        learn();
        self.attr("constraint_set").attr("add_ctr")(constraint);
    } else {
        nb::setattr(constraint, "constraint_learned", nb::bool_(true));
    }
    // The callback gets (constraint name, start ms) only when constraint_learned is true. A learn
    // call that leaves it false, such as one on a numeric column of only NaN values, reports
    // nothing.
    if (has_callback(self) && truthy(constraint.attr("constraint_learned")))
        self.attr("callback")(constraint.attr("name"), start);
    if (truthy(self.attr("debug"))) {
        // The constraint name's value and the elapsed milliseconds follow the caller's fields, and
        // pattern gets one "{}" per field. A two-column line has four, "{},{},{},{}", giving for
        // example "src,tgt,name,12.5".
        debug_fields.append(constraint.attr("name").attr("value"));
        debug_fields.append(now_ms() - start);
        std::string pattern = "{}";
        for (std::size_t i = 1; i < debug_fields.size(); ++i) pattern += ",{}";
        print_line(nb::str(pattern.c_str()).attr("format")(*debug_fields));
    }
    // Every constraint advances the bar by one, learned or not, which is what makes the totals
    // given to new_bar come out exact.
    tqdm_bar.attr("update")("n"_a = 1);
}

void single_helper(nb::handle self, nb::handle column, nb::handle constraint, nb::handle tqdm_bar,
                   nb::handle is_learn_constraint) {
    // The debug line starts with the column record's name, matching the Column header printed by
    // single_learn.
    nb::list fields;
    fields.append(column.attr("name"));
    handle_constraint(
        self, constraint, tqdm_bar, is_learn_constraint,
        [&] { constraint.attr("learn_constraints")(column, self.attr("training_data")); }, fields);
}

void two_helper(nb::handle self, nb::handle src_col, nb::handle tgt_col, nb::handle constraint,
                nb::handle tqdm_bar, nb::handle is_learn_constraint) {
    // The helper receives column names and looks their records up among the registered columns, so
    // both names must have been registered by the column statistics.
    nb::object columns = self.attr("constraint_set").attr("columns");
    nb::object source = columns[src_col];
    nb::object target = columns[tgt_col];
    nb::list fields;
    // The debug fields are the names themselves, matching the SourceColumn,TargetColumn header.
    fields.append(src_col);
    fields.append(tgt_col);
    handle_constraint(self, constraint, tqdm_bar, is_learn_constraint,
                      [&] {
                          // The two-column constraints are called with keyword arguments for the
                          // source, the target and the frame.
                          constraint.attr("learn_constraints")("source_column"_a = source,
                                                               "target_column"_a = target,
                                                               "training_data"_a = self.attr("training_data"));
                      },
                      fields);
}

bool is_type(nb::handle record, const char* member) {
    // Compares the record's dtype with the enum member by Python equality.
    return record.attr("dtype").equal(column_type(member));
}

namespace lp = engine::learning_plan;

// The registered column records and their ids (positions), read once.
struct Registered {
    // records[i] is the record whose id is i, in the iteration order of constraint_set.columns;
    // the plan's steps name columns by these ids.
    std::vector<nb::object> records;
    nb::dict id_of;  // {name: id}
};

Registered registered(nb::handle self) {
    Registered r;
    for (auto [name, record] : nb::borrow<nb::dict>(self.attr("constraint_set").attr("columns"))) {
        // The id is taken before the push, so ids start at 0 and equal each record's position.
        r.id_of[name] = r.records.size();
        r.records.push_back(nb::borrow(record));
    }
    return r;
}

lp::Overrides overrides_of(nb::handle user_overrides, const char* kind, const Registered& r) {
    // The kind is passed as the enum member's value, and the column names in the overrides are
    // translated to ids through id_of.
    return host::parse_overrides(user_overrides, learner_attr("ConstraintKind").attr(kind).attr("value"),
                                 r.id_of);
}

lp::Column plan_column(nb::handle record) {
    lp::Column c;
    // The skip flag is the one compute_stats set on the record, so the plan honours the
    // categorical threshold.
    c.skip = truthy(record.attr("skip_learning"));
    if (is_type(record, "CATEGORICAL")) c.type = lp::ColumnType::categorical;
    else if (is_type(record, "NUMERIC_DISCRETE")) c.type = lp::ColumnType::numeric_discrete;
    else c.type = lp::ColumnType::numeric_continuous;
    // sparse is read only from a continuous column that is not skipped; for every other column the
    // field keeps lp::Column's default.
    if (!c.skip && c.type == lp::ColumnType::numeric_continuous) c.sparse = truthy(record.attr("sparse"));
    return c;
}

void single_learn(nb::handle self, nb::handle user_overrides) {
    // user_overrides is checked before any work, so a wrong type fails before the bar is opened.
    require_list_or_none(user_overrides, "user_overrides");
    const Registered r = registered(self);
    std::vector<lp::Column> columns;
    for (const auto& record : r.records) columns.push_back(plan_column(record));
    // The plan decides, from the column types and the overrides, which constraint each step is for
    // and whether it is learned or only counted.
    const auto steps =
        lp::single_column_steps(columns, overrides_of(user_overrides, "SINGLE_COLUMN", r));

    // The bar's total is the number of steps, and each step advances it once through the helper.
    nb::object bar = new_bar(self, steps.size(), "Learning single feature constraints...");
    if (truthy(self.attr("debug"))) print_line(nb::str("Column,Constraint,Time(ms)"));
    // The helper is fetched as an attribute, so a subclass's replacement is what runs for each
    // step.
    nb::object helper = self.attr("_learn_constraints_helper");
    for (const auto& step : steps) {
        // Any constraint other than the two distribution kinds maps to NumericRangeConstraint.
        const char* type = step.constraint == lp::Constraint::categorical_distribution
                               ? "CategoricalDistributionConstraint"
                           : step.constraint == lp::Constraint::numeric_distribution
                               ? "NumericDistributionConstraint"
                               : "NumericRangeConstraint";
        // Each step gets a fresh constraint instance. step.column is an id, so it indexes records
        // directly.
        helper("column"_a = r.records[static_cast<std::size_t>(step.column)],
               "constraint"_a = learner_attr(type)(), "tqdm_bar"_a = bar,
               "is_learn_constraint"_a = nb::bool_(step.learn));
    }
    // A callback with no arguments marks the end of the phase, after the last per-constraint call.
    if (has_callback(self)) self.attr("callback")();
    bar.attr("close")();
}

// The column names the pairs are built from, with their ids.
struct Group {
    // names and ids are parallel: ids[i] is the registered id of names[i].
    std::vector<nb::object> names;
    std::vector<lp::ColumnId> ids;
    void add(nb::handle name, const Registered& r) {
        names.push_back(nb::borrow(name));
        // Translates the name to its registered id through the name-to-id map.
        ids.push_back(host::column_id(r.id_of, name));
    }
};

struct Groups {
    // Pairs index sources by position, so the categorical sources come first, then the
    // numeric-discrete ones.
    Group sources;  // categorical, then numeric-discrete
    Group continuous;
};

Groups column_groups(nb::handle self, const Registered& r) {
    nb::object columns = self.attr("constraint_set").attr("columns");
    Groups groups;
    // Categorical sources follow categorical_columns order and leave out columns flagged
    // skip_learning. Each must have a registered record, or the lookup raises.
    for (nb::handle name : self.attr("categorical_columns"))
        if (!truthy(columns[name].attr("skip_learning"))) groups.sources.add(name, r);
    Group discrete;
    // Walks feature_columns in order. Discrete columns become sources after the categorical ones,
    // and continuous columns become targets only when they are not sparse.
    for (nb::handle name : self.attr("feature_columns")) {
        nb::object record = columns[name];
        if (is_type(record, "NUMERIC_DISCRETE")) discrete.add(name, r);
        else if (is_type(record, "NUMERIC_CONTINUOUS") && !truthy(record.attr("sparse")))
            groups.continuous.add(name, r);
    }
    // Appending after the loop keeps every categorical source ahead of every discrete one,
    // whatever the order of feature_columns.
    for (std::size_t i = 0; i < discrete.names.size(); ++i) {
        groups.sources.names.push_back(discrete.names[i]);
        groups.sources.ids.push_back(discrete.ids[i]);
    }
    return groups;
}

void two_learn(nb::handle self, nb::handle user_overrides) {
    require_list_or_none(user_overrides, "user_overrides");
    const Registered r = registered(self);
    const Groups groups = column_groups(self, r);
    using Positions = std::vector<std::pair<std::size_t, std::size_t>>;
    // Every source is paired with every continuous target as (source position, target position).
    // For example, 2 sources and 3 continuous columns give 6 pairs.
    Positions numeric_pairs;
    for (std::size_t a = 0; a < groups.sources.names.size(); ++a)
        for (std::size_t c = 0; c < groups.continuous.names.size(); ++c) numeric_pairs.emplace_back(a, c);
    // The engine builds the pairs among all sources, by position in sources, so these pairs
    // include the discrete sources as well.
    const Positions pairs_of_categories = lp::categorical_pairs(groups.sources.ids);
    const lp::Overrides overrides = overrides_of(user_overrides, "TWO_COLUMN", r);

    // Each numeric pair is visited twice, once for range and once for distribution, and each
    // source pair once. So 6 numeric pairs and 3 source pairs give a total of 15.
    nb::object bar = new_bar(self, 2 * numeric_pairs.size() + pairs_of_categories.size(),
                             "Learning two feature constraints...");
    if (truthy(self.attr("debug"))) print_line(nb::str("SourceColumn,TargetColumn,Constraint,Time(ms)"));
    nb::object helper = self.attr("_learn_constraints_helper");

    // Each loop gives the pair list, the group its target positions index into, the name of the
    // constraint class to instantiate and which decision to follow.
    struct Loop {
        const Positions* pairs;
        const Group* targets;
        const char* type;
        bool follows_range;  // whether the range decision applies, else the distribution one
    };
    // The three loops run in this order. The third pairs sources with sources, so its targets are
    // the sources group.
    const Loop loops[] = {
        {&numeric_pairs, &groups.continuous, "CategoricalNumericRangeConstraint", true},
        {&numeric_pairs, &groups.continuous, "CategoricalNumericDistributionConstraint", false},
        {&pairs_of_categories, &groups.sources, "CatCatDistributionConstraint", false},
    };
    for (const Loop& loop : loops) {
        for (const auto& [s, t] : *loop.pairs) {
            // The decision is made on registered ids, so the overrides name columns, not
            // positions.
            const auto decision = overrides.decide(groups.sources.ids[s], loop.targets->ids[t]);
            helper("src_col"_a = groups.sources.names[s], "tgt_col"_a = loop.targets->names[t],
                   "constraint"_a = learner_attr(loop.type)(), "tqdm_bar"_a = bar,
                   "is_learn_constraint"_a =
                       nb::bool_(loop.follows_range ? decision.range : decision.distribution));
        }
        // A no-argument callback follows each loop, three in all, even when a loop has no pairs.
        if (has_callback(self)) self.attr("callback")();
    }
    bar.attr("close")();
}

// ---- DataConstraintLearner -------------------------------------------------

void driver_init(nb::handle self, nb::handle training_data, nb::handle feature_columns,
                 nb::handle categorical_columns, nb::handle progress_bar_flag, nb::handle callback) {
    // Both lists are checked first, and nothing is stored when either check fails.
    require_list(feature_columns, "feature_columns");
    require_list(categorical_columns, "categorical_columns");
    nb::setattr(self, "training_data", training_data);
    nb::setattr(self, "feature_columns", feature_columns);
    nb::setattr(self, "categorical_columns", categorical_columns);
    nb::setattr(self, "progress_bar", nb::bool_(truthy(progress_bar_flag)));
    nb::setattr(self, "callback", callback);
    // Each driver instance makes its own empty constraint set, and every learn_constraints call
    // adds to that same set.
    nb::setattr(self, "constraint_set", learner_attr("DataConstraintSet")());
}

nb::object driver_learn(nb::handle self, nb::handle enable_two_col_learner,
                        nb::handle categorical_unique_threshold, nb::handle debug,
                        nb::handle user_overrides) {
    // Converted up front, so a non-number fails before any work; the range itself is checked in
    // compute_stats.
    nb::float_ threshold(as_threshold(categorical_unique_threshold));
    nb::bool_ debug_flag(truthy(debug));
    // Checked here as well, so a wrong type fails before the statistics are computed rather than
    // after.
    require_list_or_none(user_overrides, "user_overrides");
    nb::object ctrset = self.attr("constraint_set");
    nb::object data = self.attr("training_data");
    nb::object features = self.attr("feature_columns");
    nb::object categorical = self.attr("categorical_columns");
    nb::object bar_flag = self.attr("progress_bar");
    nb::object callback = self.attr("callback");

    // The statistics must run first, because they register the column records that both learners
    // read through the shared constraint set.
    learner_attr("ColStatsComputer")(ctrset, data, features, categorical, bar_flag)
        .attr("compute_stats")(threshold);
    learner_attr("SingleColCtrLearner")(ctrset, data, features, categorical, bar_flag, callback,
                                        "debug"_a = debug_flag)
        .attr("learn_constraints")("user_overrides"_a = user_overrides);
    // Two-column learning runs only when the flag is truthy, after single-column learning and on
    // the same set.
    if (truthy(enable_two_col_learner))
        learner_attr("TwoColCtrLearner")(ctrset, data, features, categorical, bar_flag, callback,
                                         "debug"_a = debug_flag)
            .attr("learn_constraints")("user_overrides"_a = user_overrides);
    // Returns the instance's own set, filled by the phases that ran.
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
    // Each name is read from its constraints submodule and published here under the same name,
    // which is where learner_attr finds the constraint classes, DataColumn, ColumnType and the
    // rest.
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
    // This engine constant is the default threshold of both compute_stats and the driver's
    // learn_constraints.
    constexpr double kUniqueThreshold = engine::categorical_distribution::kUniqueThreshold;

    // .none() lets None reach the functions, where the list, threshold and truthiness checks
    // decide what is accepted.
    host::def_init(nb::class_<ColStatsComputerObject>(m, "ColStatsComputer", nb::dynamic_attr(),
                                       "Class to compute column information from training data"),
                   &col_stats_init, nb::arg("ctrset").none(), nb::arg("training_data").none(), nb::arg("feature_columns").none(),
             nb::arg("categorical_columns").none(), nb::arg("progress_bar").none())
        .def("compute_stats", &col_stats_compute, nb::arg("categorical_unique_threshold").none() = kUniqueThreshold,
             "Classifies every feature column and registers its record in the constraint set.");

    // Both learners use learner_init, with callback defaulting to None and debug to False; they
    // differ only in learn_constraints and the helper.
    host::def_init(nb::class_<SingleColCtrLearnerObject>(m, "SingleColCtrLearner", nb::dynamic_attr(),
                                          "Class to learn single column constraints from training data"),
                   &learner_init, nb::arg("ctrset").none(), nb::arg("training_data").none(), nb::arg("feature_columns").none(),
             nb::arg("categorical_columns").none(), nb::arg("progress_bar").none(), nb::arg("callback").none() = nb::none(), nb::arg("debug").none() = false)
        .def("learn_constraints", &single_learn, nb::arg("user_overrides").none() = shared_overrides,
             "Learns the single-column constraints of every registered column.")
        .def("_learn_constraints_helper", &single_helper, nb::arg("column").none(), nb::arg("constraint").none(), nb::arg("tqdm_bar").none(),
             nb::arg("is_learn_constraint").none(), "Learns, or skips, one constraint of one column.");

    host::def_init(nb::class_<TwoColCtrLearnerObject>(m, "TwoColCtrLearner", nb::dynamic_attr(),
                                       "Class to learn two column constraints from training data"),
                   &learner_init, nb::arg("ctrset").none(), nb::arg("training_data").none(), nb::arg("feature_columns").none(),
             nb::arg("categorical_columns").none(), nb::arg("progress_bar").none(), nb::arg("callback").none() = nb::none(), nb::arg("debug").none() = false)
        .def("learn_constraints", &two_learn, nb::arg("user_overrides").none() = shared_overrides,
             "Learns the two-column constraints of every column pair.")
        .def("_learn_constraints_helper", &two_helper, nb::arg("src_col").none(), nb::arg("tgt_col").none(), nb::arg("constraint").none(),
             nb::arg("tqdm_bar").none(), nb::arg("is_learn_constraint").none(), "Learns, or skips, one constraint of one pair.");

    // The driver takes no constraint set; driver_init creates one for it.
    host::def_init(nb::class_<DataConstraintLearnerObject>(
        m, "DataConstraintLearner", nb::dynamic_attr(),
        "Learns a constraint set from a pandas training frame: column statistics, then single- "
        "and, when enabled, two-column constraints."),
                   &driver_init, nb::arg("training_data").none(), nb::arg("feature_columns").none(),
             nb::arg("categorical_columns").none(), nb::arg("progress_bar").none(), nb::arg("callback").none() = nb::none())
        .def("learn_constraints", &driver_learn, nb::arg("enable_two_col_learner").none(),
             nb::arg("categorical_unique_threshold").none() = kUniqueThreshold, nb::arg("debug").none() = false,
             nb::arg("user_overrides").none() = shared_overrides, "Learns and returns the constraint set.");
}
