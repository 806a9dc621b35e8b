// MappingUtils: describes, inside each majority and minority group of a
// protected attribute, how each correlated attribute is distributed: the most
// frequent values of a categorical one, the quantile bins of a numerical one,
// each with its share of the group's rows.
#pragma once

#include <nanobind/nanobind.h>

#include <vector>

#include "correlation_utils.hpp"

namespace brenthaw {

// Builds one entry per group value, in the order of `maj_min`. Each group's rows are filtered out
// and every correlated attribute is described in order, using the categorical or numerical mapping
// looked up through `cls`.
inline nb::object find_maj_min_mapping(nb::handle cls, nb::handle data, nb::handle protected_attribute,
                                       nb::handle maj_min, nb::handle correlated_attributes,
                                       nb::handle categorical_columns) {
    require_str(protected_attribute, "protected_attribute");
    require_list(maj_min, "maj_min");
    require_list(correlated_attributes, "correlated_attributes");
    require_list(categorical_columns, "categorical_columns");
    nb::object sql_utils = globals["SQLUtils"];
    nb::list mapping;
    // Whether the protected attribute is categorical picks the filter builder. Both builders
    // receive the group wrapped in a one-element list.
    const bool categorical_attribute = contains(categorical_columns, protected_attribute);
    for (nb::handle group : maj_min) {
        nb::list groups;
        groups.append(group);
        nb::object condition = categorical_attribute
                                   ? sql_utils.attr("get_cat_filter_query")(protected_attribute, "==", groups)
                                   : sql_utils.attr("get_num_filter_query")(protected_attribute, groups);
        // The filter is lazy, so each attribute's mapping re-runs it inside its own Spark jobs.
        nb::object group_frame = data.attr("filter")(condition);
        nb::list correlations;
        for (nb::handle attribute : correlated_attributes) {
            const bool categorical = contains(categorical_columns, attribute);
            nb::object values =
                cls.attr(categorical ? "get_mapping_for_categorical_corr_attr"
                                     : "get_mapping_for_numerical_corr_attr")(group_frame, attribute);
            nb::dict correlation;
            correlation["feature"] = attribute;
            correlation["values"] = values;
            correlations.append(correlation);
        }
        nb::dict entry;
        entry["feature_value"] = group;
        entry["correlations"] = correlations;
        mapping.append(entry);
    }
    return mapping;
}

// Narrows the data to the protected attribute and its correlated attributes, and infers which of
// them are categorical from the column types. It then maps the majority groups and the minority
// groups separately, through `cls`.
inline nb::tuple find_correlated_maj_min(nb::handle cls, nb::handle training_data,
                                         nb::handle protected_attribute_details,
                                         nb::handle correlated_attributes) {
    require_dict(protected_attribute_details, "protected_attribute_details");
    require_list(correlated_attributes, "correlated_attributes");
    nb::object start = now(globals);
    nb::object protected_attribute = protected_attribute_details.attr("get")("feature");
    nb::object majority = protected_attribute_details.attr("get")("majority");
    nb::object minority = protected_attribute_details.attr("get")("minority");
    globals["logging"].attr("info")(
        nb::str("Started finding correlated majority/minority for the protected attribute {}")
            .format(protected_attribute));

    nb::list columns;
    columns.append(protected_attribute);
    nb::object selection = training_data.attr("select")(columns + nb::borrow(correlated_attributes));
    nb::list categorical_columns;
    // Each `dtypes` item is a (column name, type name) pair; text and boolean columns count as
    // categorical.
    for (nb::handle column_type : selection.attr("dtypes"))
        if (is_text_or_boolean(column_type[1])) categorical_columns.append(column_type[0]);

    nb::object correlated_majority = cls.attr("find_maj_min_mapping")(
        selection, protected_attribute, majority, correlated_attributes, categorical_columns);
    nb::object correlated_minority = cls.attr("find_maj_min_mapping")(
        selection, protected_attribute, minority, correlated_attributes, categorical_columns);
    log_info(globals["logger"],
             "Time taken to find correlated majority/minority for the protected attribute {} is {} seconds.",
             protected_attribute, seconds_since(globals, start));
    return nb::make_tuple(correlated_majority, correlated_minority);
}

// The group's row count per value, collected with the values in one job.
inline nb::object get_mapping_for_categorical_corr_attr(nb::handle cls, nb::handle spark_df,
                                                        nb::handle correlated_attribute) {
    require_str(correlated_attribute, "correlated_attribute");
    KeyCounts counted = collect_key_counts(spark_df.attr("groupBy")(correlated_attribute).attr("count")());
    nb::dict weights;
    for (const engine_ib::Share& share : engine_ib::leading_value_shares(counted.counts, 10))
        weights[counted.keys[share.position]] = nb::float_(share.weight);
    return cls.attr("get_formatted_correlation_values")(weights);
}

// True when the column holds no value that a quantile could be taken of.
inline bool has_no_value(nb::handle spark_df, nb::handle attribute) {
    nb::object functions = globals["F"];
    nb::object column = functions.attr("col")(attribute);
    // A row counts as a value only when it is neither null nor NaN.
    nb::object present = column.attr("isNotNull")() & ~functions.attr("isnan")(column);
    // `limit(1)` lets the count stop after the first row found.
    return to_int64(spark_df.attr("filter")(present).attr("limit")(1).attr("count")()) == 0;
}

inline nb::object get_mapping_for_numerical_corr_attr(nb::handle, nb::handle spark_df,
                                                      nb::handle correlated_attribute) {
    require_str(correlated_attribute, "correlated_attribute");
    nb::object bucket_column = nb::str("{}_buckets").format(correlated_attribute);
    // BINS_COUNT is the target bucket count; Spark may produce fewer when values repeat. `skip`
    // drops invalid rows, and the quantiles are approximate to within 1%.
    nb::object discretizer = globals["QuantileDiscretizer"](
        "numBuckets"_a = globals["BINS_COUNT"], "inputCol"_a = correlated_attribute,
        "outputCol"_a = bucket_column, "relativeError"_a = 0.01, "handleInvalid"_a = "skip");
    nb::object bucketizer;
    try {
        bucketizer = discretizer.attr("fit")(spark_df);
    } catch (nb::python_error& error) {
        // Spark finds no quantile of an empty group or of a column without
        // values; such a group has no bins. Other failures stand as they are.
        if (!error.matches(PyExc_Exception)) throw;
        // When the group does hold a value, the fit failure is re-raised unchanged.
        if (has_no_value(spark_df, correlated_attribute)) return nb::list();
        throw;
    }
    nb::object functions = globals["F"];
    // Each bin's range is the smallest and largest value actually seen in it, not the split edges,
    // so ranges of neighbouring bins need not touch.
    nb::object bins = bucketizer.attr("transform")(spark_df)
                          .attr("groupBy")(bucket_column)
                          .attr("agg")(functions.attr("count")(correlated_attribute).attr("alias")("count"),
                                       functions.attr("min")(correlated_attribute).attr("alias")("min"),
                                       functions.attr("max")(correlated_attribute).attr("alias")("max"))
                          .attr("collect")();
    // These are parallel vectors indexed by the bin's position in the collected rows; the engine's
    // shares refer back to these positions.
    std::vector<nb::object> ranges;
    std::vector<std::int64_t> counts;
    for (nb::handle bin : bins) {
        nb::list range;
        range.append(nb::object(bin["min"]));
        range.append(nb::object(bin["max"]));
        ranges.push_back(range);
        counts.push_back(to_int64(bin["count"]));
    }
    nb::list values;
    for (const engine_ib::Share& share : engine_ib::bin_shares(counts)) {
        nb::dict value;
        value["feature_value"] = ranges[share.position];
        value["relative_weight"] = nb::float_(share.weight);
        values.append(value);
    }
    return values;
}

// Turns a value → weight dict into records in the dict's insertion order, which keeps the order
// the caller built.
inline nb::list get_formatted_correlation_values(nb::handle, nb::handle correlation_info) {
    require_dict(correlation_info, "correlation_info");
    nb::list values;
    for (auto [key, weight] : nb::borrow<nb::dict>(correlation_info)) {
        nb::dict value;
        value["feature_value"] = key;
        value["relative_weight"] = weight;
        values.append(value);
    }
    return values;
}

// `find_correlated_maj_min` reaches `find_maj_min_mapping` through `cls`, and that in turn reaches
// the per-attribute mappings through `cls`, so a subclass can override any of them.
inline void define_mapping_utils(nb::module_& module) {
    nb::object cls = make_class(module, "MappingUtils",
                                "Maps the majority and minority groups of a protected attribute to values "
                                "of its correlated attributes.");
    def_classmethod(cls, "find_correlated_maj_min", &find_correlated_maj_min, "cls"_a,
                    "training_data"_a.none(), "protected_attribute_details"_a.none(),
                    "correlated_attributes"_a.none(),
                    "The pair (correlated majority, correlated minority) of group mappings.");
    def_classmethod(cls, "find_maj_min_mapping", &find_maj_min_mapping, "cls"_a, "data"_a.none(),
                    "protected_attribute"_a.none(), "maj_min"_a.none(), "correlated_attributes"_a.none(),
                    "categorical_columns"_a.none(),
                    "Per group: {\"feature_value\": group, \"correlations\": [{\"feature\", \"values\"}]}.");
    def_classmethod(cls, "get_mapping_for_categorical_corr_attr", &get_mapping_for_categorical_corr_attr,
                    "cls"_a, "spark_df"_a.none(), "correlated_attribute"_a.none(),
                    "The 10 most frequent values of the group with their shares.");
    def_classmethod(cls, "get_mapping_for_numerical_corr_attr", &get_mapping_for_numerical_corr_attr,
                    "cls"_a, "spark_df"_a.none(), "correlated_attribute"_a.none(),
                    "The group's quantile bins as [min, max] ranges with their shares, largest first.");
    def_classmethod(cls, "get_formatted_correlation_values", &get_formatted_correlation_values, "cls"_a,
                    "correlation_info"_a.none(),
                    "One {\"feature_value\", \"relative_weight\"} per item of the mapping.");
}

}  // namespace brenthaw
