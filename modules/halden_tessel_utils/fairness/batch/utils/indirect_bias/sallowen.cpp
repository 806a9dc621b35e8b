// CorrelatedAttrDistributionUtils: counts, for one group of a protected
// attribute, the group's rows and favourable rows per stored value or value
// range of each correlated attribute, and flattens the counts into rows of a
// distribution table.
#include <nanobind/nanobind.h>

#include <vector>

#include "fairness/indirect_bias.hpp"
#include "support.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace indirect_bias;
namespace engine_ib = engine::indirect_bias;

namespace {

// Bound to the module in `NB_MODULE`, so the lookups here read the attributes set there, such as
// `logger`, `F` and `Bucketizer`.
host::ModuleGlobals globals;

// Collects each stored item's `feature_value` in order: a plain value for a categorical attribute,
// a [minimum, maximum] pair for a numerical one.
nb::object stored_values(nb::handle correlated_attr_details) {
    nb::list values;
    for (nb::handle item : correlated_attr_details["values"]) values.append(nb::object(item["feature_value"]));
    return values;
}

// Value -> row count of a frame, in one aggregation job.
nb::dict value_counts(nb::handle frame, nb::handle attribute) {
    KeyCounts counted = collect_key_counts(frame.attr("groupBy")(attribute).attr("count")());
    nb::dict counts;
    // Each key keeps its Spark value as the dict key, with its count as a Python int.
    for (std::size_t i = 0; i < counted.keys.size(); ++i) counts[counted.keys[i]] = nb::int_(counted.counts[i]);
    return counts;
}

nb::object row_percent(std::int64_t total, std::int64_t group_count) {
    // When either count is zero or negative, the result is the integer 0 and the engine is never
    // asked to divide. For example, a value never seen in the group gives 0.
    if (total <= 0 || group_count <= 0) return nb::int_(0);
    return nb::float_(engine_ib::row_percent(total, group_count));
}

nb::dict count_record(nb::handle feature_value, std::int64_t fav_count, std::int64_t total,
                      std::int64_t group_count) {
    nb::dict record;
    record["feature_value"] = feature_value;
    record["fav_count"] = nb::int_(fav_count);
    record["total_count"] = nb::int_(total);
    record["row_percent"] = row_percent(total, group_count);
    return record;
}

// The checked arguments of one correlated attribute's counting.
struct CountRequest {
    nb::object attribute;
    nb::object stored;  // the stored values or ranges, in order
    std::int64_t rows;
    std::int64_t fav_rows;
};

// Checks the details and both counts once, for both the categorical and the numerical paths. A
// details dict without `feature` or `values` fails at the lookups.
CountRequest count_request(nb::handle correlated_attr_details, nb::handle group_count,
                           nb::handle group_fav_count) {
    require_dict(correlated_attr_details, "correlated_attr_details");
    const std::int64_t rows = to_int64(require_int(group_count, "group_count"));
    const std::int64_t fav_rows = to_int64(require_int(group_fav_count, "group_fav_count"));
    return {correlated_attr_details["feature"], stored_values(correlated_attr_details), rows, fav_rows};
}

nb::list cat_group_counts(nb::handle, nb::handle correlated_attr_details, nb::handle group_df,
                          nb::handle group_fav_df, nb::handle group_count, nb::handle group_fav_count) {
    const CountRequest request = count_request(correlated_attr_details, group_count, group_fav_count);
    nb::list records;
    if (nb::len(request.stored) == 0) return records;  // nothing to count: no job

    nb::dict totals = value_counts(group_df, request.attribute);
    // A group with no favourable rows needs no second job; the empty dict then gives 0 favourable
    // rows for every value.
    nb::dict favourable = request.fav_rows > 0 ? value_counts(group_fav_df, request.attribute) : nb::dict();
    nb::object zero = nb::int_(0);
    for (nb::handle value : request.stored) {
        // A stored value that no longer occurs in the group is reported with a total of 0, not
        // dropped.
        const std::int64_t total = to_int64(totals.attr("get")(value, zero));
        const std::int64_t fav = to_int64(favourable.attr("get")(value, zero));
        records.append(count_record(value, fav, total, request.rows));
    }
    return records;
}

// Row counts per bucket of `buckets`, in one aggregation job.
std::vector<std::int64_t> bucket_counts(nb::handle frame, nb::handle bucketizer, nb::handle bucket_column,
                                        nb::handle attribute, std::size_t bucket_total) {
    nb::object functions = globals["F"];
    KeyCounts counted = collect_key_counts(
        bucketizer.attr("transform")(frame)
            .attr("groupBy")(bucket_column)
            .attr("agg")(functions.attr("count")(attribute).attr("alias")("count")));
    std::vector<std::int64_t> counts(bucket_total, 0);
    for (std::size_t i = 0; i < counted.keys.size(); ++i) {
        // The Bucketizer writes bucket indices as doubles; they are truncated to an integer index.
        // Indices outside the range are ignored, and buckets with no rows stay 0. For example,
        // keys 0.0 and 2.0 with three buckets give [n0, 0, n2].
        const std::int64_t bucket = std::int64_t(to_double(counted.keys[i]));
        if (bucket >= 0 && std::size_t(bucket) < bucket_total) counts[bucket] = counted.counts[i];
    }
    return counts;
}

nb::list num_group_counts(nb::handle, nb::handle correlated_attr_details, nb::handle group_df,
                          nb::handle group_fav_df, nb::handle group_count, nb::handle group_fav_count) {
    const CountRequest request = count_request(correlated_attr_details, group_count, group_fav_count);
    nb::handle attribute = request.attribute, ranges = request.stored;
    nb::list records;
    if (nb::len(ranges) == 0) return records;  // nothing to count: no job

    std::vector<double> minima, maxima;
    for (nb::handle range : ranges) {
        // A string is a sequence too, so it is excluded explicitly; only a two-item non-string
        // sequence is accepted as a range.
        if (!PySequence_Check(range.ptr()) || PyUnicode_Check(range.ptr()) || nb::len(range) != 2) {
            PyErr_Format(PyExc_ValueError,
                         "A value range of the correlated attribute '%S' must be a pair [minimum, maximum], "
                         "got %R",
                         attribute.ptr(), range.ptr());
            throw nb::python_error();
        }
        minima.push_back(to_double(range[0]));
        maxima.push_back(to_double(range[1]));
    }
    engine_ib::RangeBuckets buckets;
    try {
        // The engine turns the ranges into ascending splits and tells, for each range, which
        // bucket it falls in. Its argument errors are re-raised as ValueError naming the
        // attribute.
        buckets = engine_ib::range_buckets(minima, maxima);
    } catch (const std::invalid_argument& error) {
        PyErr_Format(PyExc_ValueError, "The value ranges of the correlated attribute '%S': %s", attribute.ptr(),
                     error.what());
        throw nb::python_error();
    }

    nb::object bucket_column = nb::str("{}_buckets").format(attribute);
    nb::list splits;
    for (double split : buckets.splits) splits.append(nb::float_(split));
    // `skip` drops rows whose value is NaN; values outside the outer splits are not covered by
    // this setting.
    nb::object bucketizer = globals["Bucketizer"]("splits"_a = splits, "inputCol"_a = attribute,
                                                  "outputCol"_a = bucket_column, "handleInvalid"_a = "skip");
    // n splits bound n − 1 buckets. For example, splits [0, 10, 20] give two buckets.
    const std::size_t bucket_total = buckets.splits.size() - 1;
    const std::vector<std::int64_t> totals = bucket_counts(group_df, bucketizer, bucket_column, attribute, bucket_total);
    const std::vector<std::int64_t> favourable =
        request.fav_rows > 0 ? bucket_counts(group_fav_df, bucketizer, bucket_column, attribute, bucket_total)
                     : std::vector<std::int64_t>(bucket_total, 0);
    // Several stored ranges can map to the same bucket; each then repeats that bucket's counts,
    // and the records follow the stored order.
    for (std::size_t i = 0; i < buckets.bucket_of_range.size(); ++i) {
        const std::size_t bucket = buckets.bucket_of_range[i];
        records.append(count_record(nb::handle(ranges[i]), favourable[bucket], totals[bucket], request.rows));
    }
    return records;
}

// For each stored correlation entry, it decides categorical or numerical from the entry's column
// type in `group_df`. A column missing from the frame goes down the numerical path. The matching
// counter is called through `cls`, and the result is keyed by feature, so a repeated feature keeps
// only its last records.
nb::dict get_correlated_attr_group_counts(nb::handle cls, nb::handle group_val, nb::handle group_correlations,
                                          nb::handle group_df, nb::handle group_fav_df, nb::handle group_count,
                                          nb::handle group_fav_count) {
    require_list(group_correlations, "group_correlations");
    require_int(group_count, "group_count");
    require_int(group_fav_count, "group_fav_count");
    nb::object logger = globals["logger"];
    log_info(logger, "Calculating correlated attributes group counts for the protected attribute group {}",
             group_val);
    nb::object start = now(globals);
    nb::dict types = column_types(group_df);
    nb::dict counts;
    for (nb::handle entry : group_correlations) {
        nb::object feature = entry["feature"];
        nb::object type_name = types.attr("get")(feature);
        const bool categorical = !type_name.is_none() && is_text_or_boolean(type_name);
        counts[feature] = cls.attr(categorical ? "_get_group_counts_for_cat_correlated_attr"
                                               : "_get_group_counts_for_num_correlated_attr")(
            entry, group_df, group_fav_df, group_count, group_fav_count);
    }
    log_info(logger,
             "Time taken to calculate correlated attributes group counts for the protected attribute group {} "
             "is {} seconds.",
             group_val, seconds_since(globals, start));
    return counts;
}

// Flattens the count records into table rows, attribute by attribute in dict order. The
// unfavourable count is derived as total minus favourable, for example total 12 and favourable 5
// give 7. The group value itself is not type-checked.
nb::list get_correlated_attr_dist_values(nb::handle, nb::handle protected_attr, nb::handle protected_attr_group,
                                         nb::handle correlated_attr_counts, nb::handle protected_attr_group_type) {
    require_str(protected_attr, "protected_attr");
    require_dict(correlated_attr_counts, "correlated_attr_counts");
    require_str(protected_attr_group_type, "protected_attr_group_type");
    nb::list rows;
    for (auto [attribute, records] : nb::borrow<nb::dict>(correlated_attr_counts)) {
        for (nb::handle record : records) {
            nb::object get = record.attr("get");
            nb::object total = get("total_count");
            nb::object fav = get("fav_count");
            nb::list row;
            row.append(protected_attr);
            row.append(protected_attr_group);
            row.append(attribute);
            row.append(get("feature_value"));
            row.append(fav);
            row.append(total - fav);
            row.append(get("row_percent"));
            row.append(protected_attr_group_type);
            rows.append(row);
        }
    }
    return rows;
}

}  // namespace

// Binds the module globals first, so the attributes assigned below are the ones `globals[...]`
// finds when a classmethod runs.
NB_MODULE(sallowen, m) {
    m.doc() = "Row and favourable-outcome counts per value of the correlated attributes of a protected attribute.";
    globals.bind(m);
    nb::module_ logging = nb::module_::import_("logging");
    m.attr("logging") = logging;
    // The logger is named after this module, so its messages can be filtered apart from other
    // modules.
    m.attr("logger") = logging.attr("getLogger")(m.attr("__name__"));
    m.attr("DateUtil") =
        nb::module_::import_("halden_tessel_utils.fairness.batch.utils.date_util").attr("DateUtil");
    m.attr("get") = nb::module_::import_("halden_tessel_utils.fairness.batch.utils.python_util").attr("get");
    m.attr("F") = nb::module_::import_("pyspark.sql.functions");
    m.attr("Bucketizer") = nb::module_::import_("pyspark.ml.feature").attr("Bucketizer");

    nb::object cls = make_class(m, "CorrelatedAttrDistributionUtils",
                                "Counts a protected attribute group's rows per value of its correlated attributes.");
    def_classmethod(cls, "get_correlated_attr_group_counts", &get_correlated_attr_group_counts, "cls"_a,
                    "group_val"_a.none(), "group_correlations"_a.none(), "group_df"_a.none(),
                    "group_fav_df"_a.none(), "group_count"_a.none(), "group_fav_count"_a.none(),
                    "Correlated attribute -> count records {\"feature_value\", \"fav_count\", "
                    "\"total_count\", \"row_percent\"}, in the order of the stored values.");
    def_classmethod(cls, "_get_group_counts_for_cat_correlated_attr", &cat_group_counts, "cls"_a,
                    "correlated_attr_details"_a.none(), "group_df"_a.none(), "group_fav_df"_a.none(),
                    "group_count"_a.none(), "group_fav_count"_a.none(),
                    "Count records of a categorical correlated attribute.");
    def_classmethod(cls, "_get_group_counts_for_num_correlated_attr", &num_group_counts, "cls"_a,
                    "correlated_attr_details"_a.none(), "group_df"_a.none(), "group_fav_df"_a.none(),
                    "group_count"_a.none(), "group_fav_count"_a.none(),
                    "Count records of a numerical correlated attribute, per stored value range.");
    def_classmethod(cls, "get_correlated_attr_dist_values", &get_correlated_attr_dist_values, "cls"_a,
                    "protected_attr"_a.none(), "protected_attr_group"_a.none(),
                    "correlated_attr_counts"_a.none(), "protected_attr_group_type"_a.none(),
                    "Rows of eight fields: attribute, group, correlated attribute, value, favourable, "
                    "unfavourable, row percent, group type.");
}
