// CatCatDistributionConstraint: combinations of a source and a target
// categorical value that training rows carried markedly less often than the
// two columns' own frequencies predict. Payload rows with such a combination
// violate it. Learnt from a Spark frame and the columns' per-category counts;
// checked against pandas payloads.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <vector>

#include "../batch_common.hpp"
#include "families/categorical_categorical/categorical_categorical.hpp"
#include "families/categorical_categorical/scaled_rare_combinations.hpp"
#include "host/adapters/constraint_members.hpp"
#include "host/adapters/violation_messages.hpp"
#include "host/runtime/errors.hpp"
#include "host/runtime/instance.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

// CatCatDistributionConstraint is a DataConstraint with the CAT_CAT_DISTRIBUTION_CONSTRAINT name
// and TWO_COLUMN kind. It stores (source, target) value combinations that
// engine::scaled_rare_combinations flags as rare. learn_constraints counts rows per combination in
// one Spark groupBy job and places the counts in a source-by-target table laid out by the two
// column records' value_counts. Flagged cells become rare_combinations records in content.
// _check_violations rebuilds a flag table from those records, codes the payload's two columns
// against it and sets result_df[id] on matching rows. from_json restores the column pair and the
// records from content.
struct CatCatDistributionObject {};

// The base class __init__ is called explicitly with self, giving the constraint its name and kind
// before the two column fields start as None.
void init(nb::handle self) {
    batch::data_constraint_class().attr("__init__")(self, batch::constraint_name("CAT_CAT_DISTRIBUTION_CONSTRAINT"),
                                                    batch::constraint_kind("TWO_COLUMN"));
    nb::setattr(self, "source_column", nb::none());
    nb::setattr(self, "target_column", nb::none());
}

// A column record's per-category counts: the categories (JSON-ready) and their rows.
struct CategoryCounts {
    std::vector<nb::object> keys;
    std::vector<std::int64_t> rows;
};

// The column record must carry value_counts with an index, meaning a pandas Series. Keys go
// through batch::plain_value so that they can be written to JSON.
CategoryCounts category_counts(nb::handle column) {
    nb::object counts = nb::getattr(column, "value_counts", nb::none());
    if (counts.is_none() || !nb::hasattr(counts, "index"))
        host::raise_with(PyExc_ValueError,
                         "a categorical column record needs value_counts (a pandas series of rows per category)");
    CategoryCounts out;
    for (nb::handle key : counts.attr("index").attr("tolist")()) out.keys.push_back(batch::plain_value(key));
    for (nb::handle n : counts.attr("tolist")()) out.rows.push_back(batch::as_int64(n, "a category count"));
    return out;
}

// A bool is refused even though Python counts it as Integral, and the count must be above zero.
// For example, True raises TypeError and 0 raises ValueError.
std::int64_t positive_rows(nb::handle total_rows) {
    if (PyBool_Check(total_rows.ptr()) || !nb::isinstance(total_rows, nb::module_::import_("numbers").attr("Integral")))
        host::raise_incorrect_type("total_rows", "int", total_rows);
    const auto rows = batch::as_int64(total_rows, "total_rows");
    if (rows <= 0) host::raise_with(PyExc_ValueError, "total_rows must be positive");
    return rows;
}

void learn_constraints(nb::handle self, nb::handle source_column, nb::handle target_column,
                       nb::handle training_data, nb::handle total_rows) {
    // The id is generated and both column names are written to content before total_rows and the
    // value counts are checked. An error further down therefore leaves them set.
    auto [source, target] = host::adopt_pair_columns(self, source_column, target_column);
    self.attr("generate_id")();
    nb::object content = self.attr("content");
    content["source_column"] = source;
    content["target_column"] = target;

    const std::int64_t rows = positive_rows(total_rows);
    const CategoryCounts sources = category_counts(source_column);
    const CategoryCounts targets = category_counts(target_column);

    // One Spark job: the rows per (source, target) combination without nulls.
    nb::object joint;
    {
        batch::SingleJob single_job(training_data);
        // Grouping rows by the two columns and then dropping null groups over the constraint's
        // columns leaves one row per non-null combination, with its row count in "count".
        joint = training_data.attr("groupBy")(source, target).attr("count")().attr("dropna")("subset"_a = self.attr("columns")).attr("toPandas")();
    }
    // first_codes gives each grouped value the position of its category in the record's keys.
    // Below, a pair is placed in the table only when both codes are non-negative.
    const auto a = batch::first_codes(joint[source], sources.keys);
    const auto b = batch::first_codes(joint[target], targets.keys);
    auto counts = host::int64_view(joint["count"]);
    const std::size_t ns = sources.keys.size(), nt = targets.keys.size();
    const double proportion =
        batch::as_double(batch::constants().attr("CATEGORY_PROPORTION_THRESHOLD"), "CATEGORY_PROPORTION_THRESHOLD");

    std::vector<std::uint8_t> flags;
    {
        // Only C++ vectors are touched in this block, so the GIL can be released while the table
        // is filled and the flags are computed.
        nb::gil_scoped_release release;
        // A combination with no row, or whose value has no category count, counts 0.
        std::vector<std::int64_t> actual(ns * nt, 0);
        // The table is row-major: cell = source code × nt + target code. With nt = 3, source code
        // 1 and target code 2 give cell 5.
        for (std::size_t k = 0; k < a.size(); ++k)
            if (a[k] >= 0 && b[k] >= 0) actual[static_cast<std::size_t>(a[k]) * nt + static_cast<std::size_t>(b[k])] += counts.values[k];
        // The proportion comes from CATEGORY_PROPORTION_THRESHOLD, and the upper share is scaled
        // by total_rows. The result has one flag per cell, in the same layout as `actual`.
        flags = engine::scaled_rare_combinations(
            sources.rows, targets.rows, actual, rows,
            {proportion, engine::kRareLowerCount, engine::kRareUpperShare * static_cast<double>(rows)});
    }
    nb::list records;
    // Each record holds one source value that has at least one flagged target. Its targets follow
    // the order of the target column's value counts, and sources with no flag are left out.
    for (std::size_t s = 0; s < ns; ++s) {
        nb::list rare;
        for (std::size_t t = 0; t < nt; ++t)
            if (flags[s * nt + t]) rare.append(targets.keys[t]);
        if (nb::len(rare) == 0) continue;
        nb::dict record;
        record["source_value"] = sources.keys[s];
        record["target_values"] = rare;
        records.append(record);
    }
    // With no records, constraint_learned keeps the value the base class gave it and content gets
    // no rare_combinations. add_ctr then refuses to store the constraint unless that value is
    // truthy.
    if (nb::len(records) > 0) {
        nb::setattr(self, "constraint_learned", nb::bool_(true));
        content["rare_combinations"] = records;
    }
}

void check_violations(nb::handle self, nb::handle payload, nb::handle result_df) {
    nb::object records = self.attr("content")["rare_combinations"];
    if (!PyList_Check(records.ptr())) host::raise_incorrect_type("content[\"rare_combinations\"]", "list", records);
    std::vector<nb::object> source_keys, target_keys;
    nb::dict target_position;  // target value -> its column in the flag table
    std::vector<std::vector<std::size_t>> rare_targets;
    // target_position gives each distinct target value a column in the order it is first seen. For
    // example, records {a:[x,y]} and {b:[y,z]} give x→0, y→1, z→2 and nt = 3.
    for (nb::handle record : records) {
        if (!PyDict_Check(record.ptr())) host::raise_incorrect_type("rare combination", "dict", record);
        source_keys.push_back(nb::borrow(record["source_value"]));
        rare_targets.emplace_back();
        for (nb::handle t : record["target_values"]) {
            if (!target_position.contains(t)) {
                target_position[t] = nb::int_(target_keys.size());
                target_keys.push_back(nb::borrow(t));
            }
            rare_targets.back().push_back(nb::cast<std::size_t>(target_position[t]));
        }
    }
    const std::size_t nt = target_keys.size();
    // Records of equal source values flag the row of the first of them,
    // the one that the payload's values are coded to.
    std::vector<std::uint8_t> flags(source_keys.size() * nt, 0);
    nb::dict first_record;
    for (std::size_t s = 0; s < source_keys.size(); ++s) {
        // setdefault keeps the index of the first record with a given source value. With sources
        // [a, b, a], the third record's flags are written into row 0.
        nb::object first = first_record.attr("setdefault")(source_keys[s], nb::int_(s));
        const auto row = nb::cast<std::size_t>(first);
        for (std::size_t t : rare_targets[s]) flags[row * nt + t] = 1;
    }

    nb::object id = self.attr("id");
    nb::object source_values = batch::payload_column(payload, self.attr("source_column"));
    nb::object target_values = batch::payload_column(payload, self.attr("target_column"));
    auto a = batch::first_codes(source_values, source_keys);
    const auto b = batch::first_codes(target_values, target_keys);
    // The marker column for result_df[id] has one mark per payload row. New matches are ORed in,
    // so marks that were already set stay set. store() writes the marks back after the GIL is held
    // again.
    batch::MarkerColumn column(result_df, id, a.size());
    {
        nb::gil_scoped_release release;
        std::vector<std::uint8_t> matched(a.size(), 0);
        engine::mark_flagged_pairs(a, b, nt, flags, matched);
        const std::span<std::uint8_t> marks = column.marks();
        for (std::size_t i = 0; i < marks.size(); ++i) marks[i] = marks[i] || matched[i];
    }
    column.store();
}

// The violation record's parameters are the two column names, source first.
nb::dict violation_info(nb::handle self) {
    nb::list parameters;
    parameters.append(self.attr("source_column"));
    parameters.append(self.attr("target_column"));
    return nb::borrow<nb::dict>(self.attr("get_violation_info")(host::violation_code::kRareCombination, parameters));
}

// The base class from_json runs first. adopt_members then copies the three named keys of content
// onto the instance, where _check_violations reads the columns.
void from_json(nb::handle self, nb::handle json_obj) {
    batch::data_constraint_class().attr("from_json")(self, json_obj);
    nb::object content = self.attr("content");
    host::adopt_members(self, content, {"source_column", "target_column", "rare_combinations"});
}

}  // namespace

// The module re-exports the base class and the two constant types next to the constraint class.
NB_MODULE(kestiva, m) {
    m.doc() = "The batch categorical-categorical distribution constraint.";
    nb::object base = batch::data_constraint_class();
    m.attr("DataConstraint") = base;
    nb::object constants = batch::constants();
    m.attr("ConstraintName") = constants.attr("ConstraintName");
    m.attr("ConstraintKind") = constants.attr("ConstraintKind");

    host::def_init(nb::class_<CatCatDistributionObject>(m, "CatCatDistributionConstraint", base, nb::dynamic_attr(),
                                         "Class responsible to generate categorical - categorical constraint"), &init)
        .def("learn_constraints", &learn_constraints, "source_column"_a.none(), "target_column"_a.none(),
             "training_data"_a.none(), "total_rows"_a.none(),
             "Learns the rare combinations of the two columns from the Spark frame (one Spark job) "
             "and the columns' value counts; unlearnt when there is none.")
        .def("_check_violations", &check_violations, "payload"_a.none(), "result_df"_a.none(),
             "Sets result_df[id] to True on the rows that carry a rare combination.")
        .def("_violation_info", &violation_info, "The \"ZULDD9001E\" record of the column pair.")
        .def("to_json", &batch::constraint_json, "The constraint's JSON object.")
        .def("from_json", &from_json, "json_obj"_a.none(), "Loads the constraint from its JSON object (a dict).");
}
