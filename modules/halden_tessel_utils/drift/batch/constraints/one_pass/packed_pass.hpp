// The partition pass over packed codes: the caller computes, next to the
// data (in Spark's JVM), each row's category codes and bucket indices and
// packs them into a few 64-bit words, so that only those words travel to
// Python as Arrow batches instead of the raw numbers and texts. The pass
// counts the codes over the whole partition and writes the summed records
// that `partition_summary` gives for the same rows.
//
// A layout names the words: a list of words, each a list of fields
// (column name, multiplier, radix, values). A field's value in a word is
// (word / multiplier) % radix: 0 for a missing value, k + 1 for category
// values[k] (categorical columns) or bucket index k (bucket columns, values
// None), radix - 1 for a value that has no code (not a known category, not a
// bucket of the column's list).
#pragma once

#include <nanobind/nanobind.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/one_pass_counts.hpp"
#include "host/adapters/columns.hpp"
#include "host/runtime/errors.hpp"
#include "arrow_source.hpp"
#include "partition_pass.hpp"

namespace one_pass {
namespace nb = nanobind;

struct PackedField {
    nb::object name;
    std::int64_t multiplier = 1, radix = 2;
    std::size_t word = 0;
    std::vector<nb::object> values;  // category fields; empty for bucket fields
    bool category = false;
};

// The fields the pass reads: the categorical columns it counts (those with
// known categories and those of the pairs), then the bucket columns.
inline std::vector<PackedField> packed_fields(nb::handle learner, const Plan& plan) {
    std::vector<PackedField> fields;
    nb::object categories = learner.attr("categorical_categories");
    auto add_category = [&](nb::handle name) {
        for (const auto& f : fields)
            if (f.name.equal(name)) return;
        if (!nb::cast<bool>(categories.attr("__contains__")(name)))
            raise_key_error(nb::str("column {!r} has no entry in categorical_categories, which packed codes need")
                                .attr("format")(name));
        PackedField field{nb::borrow(name), 1, 2, 0, {}, true};
        for (nb::handle value : categories[name]) field.values.push_back(nb::borrow(value));
        field.radix = static_cast<std::int64_t>(field.values.size()) + 2;
        fields.push_back(std::move(field));
    };
    for (const auto& category : plan.categories) add_category(category.name);
    for (const auto& pair : plan.pairs) {
        add_category(pair.source);
        add_category(pair.target);
    }
    nb::object buckets = learner.attr("buckets");
    for (const auto& bucket : plan.buckets) {
        nb::object numeric = nb::none();
        for (nb::handle name : buckets)
            if (nb::str("{}_buckets").attr("format")(name).equal(bucket.name)) numeric = nb::borrow(name);
        if (numeric.is_none())
            raise_key_error(nb::str("bucket column {!r} has no bucket list in buckets, which packed codes need")
                                .attr("format")(bucket.name));
        const auto count = static_cast<std::int64_t>(bounds_of(buckets, numeric).size());
        fields.push_back({bucket.name, 1, count + 2, 0, {}, false});
    }
    // Fields fill a word while the product of their radices stays within int64.
    std::int64_t product = 1;
    std::size_t word = 0;
    for (auto& field : fields) {
        if (product > std::numeric_limits<std::int64_t>::max() / field.radix) {
            ++word;
            product = 1;
        }
        field.word = word;
        field.multiplier = product;
        product *= field.radix;
    }
    return fields;
}

inline nb::list layout_of(const std::vector<PackedField>& fields) {
    nb::list words;
    for (const auto& field : fields) {
        if (field.word == nb::len(words)) words.append(nb::list());
        nb::object values = nb::none();
        if (field.category) {
            nb::list list;
            for (const auto& v : field.values) list.append(v);
            values = list;
        }
        nb::list(words[field.word]).append(nb::make_tuple(field.name, field.multiplier, field.radix, values));
    }
    return words;
}

// The layout of the learner's packed words.
inline nb::list packed_layout(nb::handle learner) { return layout_of(packed_fields(learner, make_plan(learner))); }

// The fields of `layout`, checked against the learner's own: the same
// columns, multipliers and radices (the category values are the layout's).
inline std::vector<PackedField> checked_fields(nb::handle learner, const Plan& plan, nb::handle layout) {
    std::vector<PackedField> fields = packed_fields(learner, plan);
    std::size_t f = 0, word = 0;
    bool fits = nb::isinstance<nb::list>(layout);
    for (nb::handle entries : fits ? nb::list(nb::borrow(layout)) : nb::list()) {
        for (nb::handle entry : entries) {
            nb::object items = nb::steal(PySequence_Tuple(entry.ptr()));
            if (!items.is_valid() || PyTuple_GET_SIZE(items.ptr()) != 4 || f >= fields.size()) {
                PyErr_Clear();
                fits = false;
                break;
            }
            PackedField& field = fields[f++];
            nb::tuple t = nb::borrow<nb::tuple>(items);
            fits = fits && field.word == word && field.name.equal(t[0]) &&
                   nb::int_(field.multiplier).equal(t[1]) && nb::int_(field.radix).equal(t[2]);
            if (fits && field.category) {
                std::vector<nb::object> values;
                for (nb::handle v : t[3]) values.push_back(nb::borrow(v));
                fits = static_cast<std::int64_t>(values.size()) + 2 == field.radix;
                field.values = std::move(values);
            }
        }
        ++word;
    }
    if (!fits || f != fields.size())
        host::raise_with(PyExc_ValueError, "the packed layout does not match the learner's configuration; "
                                           "take it from packed_layout()");
    return fields;
}

// Counts of one categorical field over the partition.
struct CategoryCounts {
    std::vector<std::int64_t> counts;
    std::vector<unsigned char> seen;
    std::vector<std::int64_t> first_seen;  // codes in order of first appearance
};

class PackedPass {
   public:
    PackedPass(nb::handle learner, nb::handle layout)
        : plan_(make_plan(learner)), fields_(checked_fields(learner, plan_, layout)) {
        nb::object pandas_na = nb::module_::import_("pandas").attr("NA");
        // Codes map to themselves, but a category value that is missing (None, NaN) to -1.
        for (std::size_t f = 0; f < fields_.size(); ++f) {
            std::vector<std::int64_t>& mapping = mappings_.emplace_back();
            for (std::int64_t code = 0; code < fields_[f].radix - 2; ++code)
                mapping.push_back(fields_[f].category && is_missing(fields_[f].values[code].ptr(), pandas_na.ptr())
                                      ? -1 : code);
            if (!fields_[f].category) continue;
            CategoryCounts c;
            c.counts.assign(mapping.size(), 0);
            c.seen.assign(mapping.size(), 0);
            categories_.emplace(f, std::move(c));
        }
        for (const auto& bucket : plan_.buckets) {
            bucket_fields_.push_back(field_of(bucket.name, false));
            bucket_counts_.emplace_back(static_cast<std::size_t>(fields_[bucket_fields_.back()].radix - 2), 0);
        }
        for (const auto& category : plan_.categories) {
            const std::size_t f = field_of(category.name, true);
            for (const auto& target : category.targets) {
                if (!target.bucket_configured) continue;
                if (target.kind == IntegerKind::from_values) {
                    PyErr_SetObject(PyExc_ValueError, nb::str("numeric column {!r} has no type in column_types, "
                                                              "which packed codes need").attr("format")(target.name).ptr());
                    throw nb::python_error();
                }
                range_fields_.push_back({f, field_of(target.bucket_name, false)});
                range_counts_.emplace_back(fields_[f].values.size() * target.bounds.size(), 0);
            }
        }
        for (const auto& pair : plan_.pairs) {
            pair_fields_.push_back({field_of(pair.source, true), field_of(pair.target, true)});
            joint_counts_.emplace_back(
                fields_[pair_fields_.back().first].values.size() * fields_[pair_fields_.back().second].values.size(), 0);
        }
    }

    // Counts one record batch whose columns are the packed words.
    void add(nb::handle batch) {
        const auto rows = nb::cast<std::size_t>(batch.attr("num_rows"));
        if (nb::cast<std::size_t>(batch.attr("num_columns")) != words()) {
            PyErr_Format(PyExc_ValueError, "a record batch of packed codes must have %zu columns, got %S", words(),
                         nb::object(batch.attr("num_columns")).ptr());
            throw nb::python_error();
        }
        std::vector<host::ColumnView<std::int64_t>> views;
        nb::module_ pa = nb::module_::import_("pyarrow");
        for (std::size_t w = 0; w < words(); ++w) {
            nb::object column = batch.attr("column")(w);
            if (!column.attr("type").equal(pa.attr("int64")()) || nb::cast<std::size_t>(column.attr("null_count")))
                host::raise_with(PyExc_TypeError, "packed codes travel as int64 columns without nulls");
            views.push_back(host::detail::view_as<std::int64_t>(column.attr("to_numpy")()));
        }
        std::vector<std::vector<std::int64_t>> codes(fields_.size(), std::vector<std::int64_t>(rows));
        for (std::size_t f = 0; f < fields_.size(); ++f) {
            const PackedField& field = fields_[f];
            const auto& words_of = views[field.word].values;
            bool coded;  // false when a value has no code: radix - 2 is beyond the mapping
            {
                nb::gil_scoped_release release;
                engine::unpack_field(words_of, field.multiplier, field.radix, codes[f]);
                coded = engine::map_codes(codes[f], mappings_[f]);
            }
            if (!coded) {
                nb::str message(field.category ? "column {!r} holds a value that is not among its known categories"
                                               : "bucket column {!r} holds an index outside its buckets");
                PyErr_SetObject(field.category ? PyExc_ValueError : PyExc_IndexError,
                                message.attr("format")(field.name).ptr());
                throw nb::python_error();
            }
        }
        nb::gil_scoped_release release;
        for (auto& [f, counts] : categories_) {
            engine::add_code_counts(codes[f], counts.counts);
            engine::note_first_appearances(codes[f], counts.seen, counts.first_seen);
        }
        for (std::size_t b = 0; b < bucket_fields_.size(); ++b)
            engine::add_code_counts(codes[bucket_fields_[b]], bucket_counts_[b]);
        for (std::size_t r = 0; r < range_fields_.size(); ++r) {
            const auto [category, bucket] = range_fields_[r];
            engine::add_code_pair_counts(codes[category], codes[bucket], fields_[bucket].radix - 2, range_counts_[r]);
        }
        for (std::size_t p = 0; p < pair_fields_.size(); ++p) {
            const auto [source, target] = pair_fields_[p];
            engine::add_code_pair_counts(codes[source], codes[target],
                                         static_cast<std::int64_t>(fields_[target].values.size()), joint_counts_[p]);
        }
        rows_ += rows;
    }

    // One record per bucket column, per categorical-numeric pair and per
    // categorical pair, as `partition_summary` writes them.
    nb::list records() const {
        nb::list out;
        if (rows_ == 0) return out;
        static nb::handle dumps = nb::object(nb::module_::import_("json").attr("dumps")).release();
        for (std::size_t b = 0; b < plan_.buckets.size(); ++b) {
            nb::list entries;
            for (std::size_t index = 0; index < bucket_counts_[b].size(); ++index) {
                if (bucket_counts_[b][index] == 0) continue;
                nb::dict entry;
                entry[plan_.buckets[b].name] = nb::int_(index);
                entry["counts"] = nb::int_(bucket_counts_[b][index]);
                entries.append(entry);
            }
            nb::dict record;
            record["pellicot"] = dumps(entries);
            out.append(record);
        }
        std::size_t r = 0;
        for (const auto& category : plan_.categories)
            for (const auto& target : category.targets) {
                if (!target.bucket_configured) continue;
                nb::dict record;
                record["corbanel"] = range_record(category, target, range_counts_[r++]);
                out.append(record);
            }
        for (std::size_t p = 0; p < plan_.pairs.size(); ++p) {
            nb::dict record;
            record["kestiva"] = pair_record(plan_.pairs[p], joint_counts_[p]);
            out.append(record);
        }
        return out;
    }

   private:
    std::size_t words() const { return fields_.empty() ? 0 : fields_.back().word + 1; }

    std::size_t field_of(nb::handle name, bool category) const {
        for (std::size_t f = 0; f < fields_.size(); ++f)
            if (fields_[f].category == category && fields_[f].name.equal(name)) return f;
        throw std::logic_error("a packed field is missing");
    }

    nb::dict range_record(const CategoryPlan& category, const RangeTarget& target,
                          const std::vector<std::int64_t>& table) const {
        const std::size_t f = field_of(category.name, true);
        const CategoryCounts& counts = categories_.at(f);
        const std::size_t n = target.bounds.size();
        nb::dict record, ranges;
        record["source_column"] = category.name;
        record["ranges"] = ranges;
        record["target_column"] = target.name;
        // Per category text, its rows per bucket: equal texts share one entry, as when records are summed.
        std::vector<std::vector<std::int64_t>> per_text;
        nb::dict positions;
        for (std::int64_t code : counts.first_seen) {
            nb::str text(fields_[f].values[static_cast<std::size_t>(code)]);
            bool fresh;
            const std::size_t at = position_in(positions, text, per_text.size(), fresh);
            if (fresh) per_text.emplace_back(n, 0);
            for (std::size_t index = 0; index < n; ++index) per_text[at][index] += table[code * n + index];
        }
        for (auto [text, position] : positions) {
            const auto at = nb::cast<std::size_t>(position);
            nb::list list;
            for (std::size_t index = 0; index < n; ++index)
                if (per_text[at][index] > 0) list.append(range_json(target.bounds[index], per_text[at][index]));
            ranges[text] = list;
        }
        if (!counts.first_seen.empty()) record["is_integer"] = nb::bool_(target.kind == IntegerKind::integer);
        return record;
    }

    nb::dict pair_record(const PairPlan& pair, const std::vector<std::int64_t>& joint) const {
        const std::size_t fs = field_of(pair.source, true), ft = field_of(pair.target, true);
        const CategoryCounts &source = categories_.at(fs), &target = categories_.at(ft);
        const auto& source_values = fields_[fs].values;
        const auto& target_values = fields_[ft].values;
        const std::size_t nt = target_values.size();
        const std::vector<std::int64_t> source_order = present_ascending(fs, pair.source);
        nb::dict actual;
        for (std::int64_t s : source_order) {
            // Targets most frequent first, ties in order of first appearance.
            std::vector<std::int64_t> targets;
            for (std::int64_t t : target.first_seen)
                if (joint[s * nt + t] > 0) targets.push_back(t);
            std::stable_sort(targets.begin(), targets.end(),
                             [&](std::int64_t a, std::int64_t b) { return joint[s * nt + a] > joint[s * nt + b]; });
            nb::dict counts;
            for (std::int64_t t : targets) add_count(counts, target_values[t], joint[s * nt + t]);
            PyObject* earlier = PyDict_GetItemWithError(actual.ptr(), source_values[s].ptr());
            if (!earlier && PyErr_Occurred()) throw nb::python_error();
            if (!earlier) {
                actual[source_values[s]] = counts;
                continue;
            }
            for (auto [value, count] : counts) add_count(nb::borrow<nb::dict>(earlier), value, nb::cast<std::int64_t>(count));
        }
        nb::dict record;
        record["source_column"] = pair.source;
        record["target_column"] = pair.target;
        record["src_unique_counts"] = value_counts(fs, pair.source, source_order, source.counts);
        record["trgt_unique_counts"] = value_counts(ft, pair.target, present_ascending(ft, pair.target), target.counts);
        record["actual_joint_counts"] = actual;
        record["row_count"] = nb::int_(rows_);
        return record;
    }

    // The codes of a categorical field that occurred, in ascending value order.
    std::vector<std::int64_t> present_ascending(std::size_t f, nb::handle name) const {
        std::vector<nb::object> values;
        for (std::int64_t code : categories_.at(f).first_seen) values.push_back(fields_[f].values[code]);
        std::vector<std::int64_t> out;
        for (std::int64_t k : ascending_codes(values, name)) out.push_back(categories_.at(f).first_seen[k]);
        return out;
    }

    nb::dict value_counts(std::size_t f, nb::handle, const std::vector<std::int64_t>& order,
                          const std::vector<std::int64_t>& counts) const {
        nb::dict out;
        for (std::int64_t code : order) add_count(out, fields_[f].values[code], counts[code]);
        return out;
    }

    static void add_count(nb::dict into, nb::handle value, std::int64_t count) {
        PyObject* earlier = PyDict_GetItemWithError(into.ptr(), value.ptr());
        if (!earlier && PyErr_Occurred()) throw nb::python_error();
        into[value] = nb::int_(earlier ? nb::cast<std::int64_t>(nb::handle(earlier)) + count : count);
    }

    Plan plan_;
    std::vector<PackedField> fields_;
    std::vector<std::vector<std::int64_t>> mappings_;            // per field
    std::map<std::size_t, CategoryCounts> categories_;           // by field
    std::vector<std::size_t> bucket_fields_;                     // per plan bucket
    std::vector<std::pair<std::size_t, std::size_t>> range_fields_, pair_fields_;
    std::vector<std::vector<std::int64_t>> bucket_counts_;       // per plan bucket
    std::vector<std::vector<std::int64_t>> range_counts_;        // per (category, configured target)
    std::vector<std::vector<std::int64_t>> joint_counts_;        // per pair
    std::size_t rows_ = 0;
};

// The partition pass over an iterator of record batches of packed words
// (`layout` from `packed_layout`): the summed records of the partition.
inline nb::list packed_partition_summary(nb::handle learner, nb::handle batches, nb::handle layout) {
    nb::object log = logger();
    log.attr("info")("We are in partition function");
    log.attr("debug")(nb::str("Columns: {}").attr("format")(learner.attr("columns")));
    std::optional<PackedPass> pass;
    for_each_record_batch(batches, [&](nb::handle batch) {
        if (!pass) pass.emplace(learner, layout);
        log.attr("info")(batch.attr("num_rows"));
        pass->add(batch);
    });
    return pass ? pass->records() : nb::list();
}

}  // namespace one_pass
