// UnifiedConstraintLearner: learns every batch constraint kind in one pass
// over a large training data set. The learner object is the partition
// function (called with a partition's rows, it returns partial statistics
// records); its result methods merge the records of all partitions into
// numeric range, categorical distribution, categorical-numeric range and
// categorical-categorical constraints.
#include <nanobind/nanobind.h>

#include "one_pass/packed_pass.hpp"
#include "one_pass/partition_pass.hpp"
#include "one_pass/results.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

// The C++ type carries no state; the whole configuration lives in dynamic attributes of the Python
// instance.
struct LearnerObject {};

// The logger name under which the module's logger is registered.
constexpr const char* kModule = "halden_tessel_utils.drift.batch.constraints.quillmer";

// The arguments are stored as attributes, two of them under shorter names: categorical_columns
// becomes cat_columns and numerical_range_columns becomes num_range_columns.
void init(nb::handle self, nb::handle columns, nb::handle bucket_columns, nb::handle buckets,
          nb::handle categorical_columns, nb::handle categorical_categories, nb::handle numerical_range_columns,
          nb::handle catcat_distribution_columns, nb::handle column_types) {
    nb::setattr(self, "columns", columns);
    nb::setattr(self, "bucket_columns", bucket_columns);
    nb::setattr(self, "buckets", buckets);
    nb::setattr(self, "cat_columns", categorical_columns);
    nb::setattr(self, "categorical_categories", categorical_categories);
    nb::setattr(self, "num_range_columns", numerical_range_columns);
    nb::setattr(self, "catcat_distribution_columns", catcat_distribution_columns);
    // column_types may be None, in which case each chunk's values decide whether a numeric column
    // is an integer column.
    nb::setattr(self, "column_types", column_types);
}

// Spark ships the learner to its executors by pickling it: it travels as
// its configuration.
nb::tuple reduce(nb::handle self) {
    // The tuple follows init's positional order, so unpickling rebuilds the same attributes;
    // column_types is read with a None default so an instance without it still pickles.
    nb::object arguments = nb::make_tuple(
        self.attr("columns"), self.attr("bucket_columns"), self.attr("buckets"), self.attr("cat_columns"),
        self.attr("categorical_categories"), self.attr("num_range_columns"), self.attr("catcat_distribution_columns"),
        nb::getattr(self, "column_types", nb::none()));
    // The (class, arguments) pair makes unpickling call the class with these arguments, which runs
    // init again on the executor.
    return nb::make_tuple(nb::type<LearnerObject>(), arguments);
}

}  // namespace

NB_MODULE(quillmer, m) {
    m.doc() = "The one-pass batch constraint learner.";
    // The logger is exposed as a module attribute named "logger", under the module's full name.
    m.attr("logger") = nb::module_::import_("logging").attr("getLogger")(kModule);

    // dynamic_attr is what lets init and the result methods set and read arbitrary attributes on
    // instances.
    nb::class_<LearnerObject>(
        m, "UnifiedConstraintLearner", nb::dynamic_attr(),
        "Learns the batch constraint kinds in one distributed pass: called with the rows of a partition it "
        "returns partial statistics records; the result methods merge the records of all partitions into "
        "constraints.")
        .def("__init__", &init,
             "columns"_a.none(), "bucket_columns"_a.none(), "buckets"_a.none(), "categorical_columns"_a.none(),
             "categorical_categories"_a.none(), "numerical_range_columns"_a.none(),
             "catcat_distribution_columns"_a.none(), "column_types"_a.none() = nb::none(),
             "Stores the configuration. column_types (optional) maps column names to their type names in the "
             "data frame's schema (Spark's \"bigint\", \"double\", ...): a numeric column is an integer column "
             "when its type name contains \"int\". Without it, a chunk's values decide.")
        .def("__call__", [](nb::handle self, nb::handle data) { return one_pass::partition_records(self, data); },
             "data"_a.none(),
             "The partition pass: the partial statistics records of the rows of one partition, read lazily "
             "in chunks of 10000 rows.")
        .def("partition_summary", &one_pass::partition_summary, "data"_a.none(),
             "The partition pass with its chunks' records summed into one record per bucket column, per "
             "categorical-numeric pair and per categorical pair: the result methods learn the same "
             "constraints from them, and their size does not grow with the partition.")
        .def("arrow_partition",
             [](nb::handle self, nb::handle batches) { return one_pass::arrow_partition_records(self, batches); },
             "batches"_a.none(),
             "The partition pass over an iterator of pyarrow RecordBatch objects (Spark's mapInArrow) whose "
             "columns are the learner's columns: the same records as over the rows, read as columns.")
        .def("arrow_partition_summary",
             [](nb::handle self, nb::handle batches) {
                 // Passing a PartialSums switches arrow_partition_records from returning per-chunk
                 // records to summing them, as partition_summary does; arrow_partition passes no
                 // sums.
                 one_pass::PartialSums sums;
                 return one_pass::arrow_partition_records(self, batches, &sums);
             },
             "batches"_a.none(), "partition_summary over an iterator of pyarrow RecordBatch objects.")
        .def("packed_layout", &one_pass::packed_layout,
             "How packed_partition_summary reads its words: a list of words, each a list of fields (column name, "
             "multiplier, radix, values). A field's value in a word is (word // multiplier) % radix: 0 for a "
             "missing value, k + 1 for category values[k] of a categorical column or for bucket index k of a "
             "bucket column (values None), radix - 1 for a value without a code (not a known category, not one "
             "of the column's buckets).")
        .def("packed_partition_summary",
             [](nb::handle self, nb::handle batches, nb::handle layout) {
                 // The layout argument is forwarded unchanged; it tells the summary how to split
                 // each packed word into its fields.
                 return one_pass::packed_partition_summary(self, batches, layout);
             },
             "batches"_a.none(), "layout"_a.none(),
             "partition_summary over an iterator of pyarrow RecordBatch objects whose int64 columns are the "
             "words of packed_layout(), computed next to the data: the same constraints, with only a few "
             "integers per row to read. A value without a code raises ValueError (category) or IndexError "
             "(bucket index).")
        .def("get_categorical_distribution_constraint", &one_pass::categorical_distributions,
             "categorical_columns"_a.none(),
             "One CategoricalDistributionConstraint per column record, from its value_counts.")
        .def("get_pellicots", &one_pass::numeric_ranges, "result"_a.none(), "buckets"_a.none(),
             "One NumericRangeConstraint per numeric column of buckets that some record reports.")
        .def("get_corbanels", &one_pass::category_ranges, "result"_a.none(),
             "One CategoricalNumericRangeConstraint per (categorical, numeric) column pair of the records.")
        .def("get_kestivas", &one_pass::rare_combinations, "result"_a.none(),
             "One CatCatDistributionConstraint per categorical column pair with a rare combination.")
        .def("__reduce__", &reduce);
}
