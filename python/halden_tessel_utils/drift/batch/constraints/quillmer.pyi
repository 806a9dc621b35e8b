import logging


logger: logging.Logger = ...

class UnifiedConstraintLearner:
    """
    Learns the batch constraint kinds in one distributed pass: called with the rows of a partition it returns partial statistics records; the result methods merge the records of all partitions into constraints.
    """

    def __init__(self, columns: object | None, bucket_columns: object | None, buckets: object | None, categorical_columns: object | None, categorical_categories: object | None, numerical_range_columns: object | None, catcat_distribution_columns: object | None, column_types: object | None = None) -> None:
        """
        Stores the configuration. column_types (optional) maps column names to their type names in the data frame's schema (Spark's "bigint", "double", ...): a numeric column is an integer column when its type name contains "int". Without it, a chunk's values decide.
        """

    def __call__(self, data: object | None) -> list:
        """
        The partition pass: the partial statistics records of the rows of one partition, read lazily in chunks of 10000 rows.
        """

    def partition_summary(self, data: object | None) -> list:
        """
        The partition pass with its chunks' records summed into one record per bucket column, per categorical-numeric pair and per categorical pair: the result methods learn the same constraints from them, and their size does not grow with the partition.
        """

    def arrow_partition(self, batches: object | None) -> list:
        """
        The partition pass over an iterator of pyarrow RecordBatch objects (Spark's mapInArrow) whose columns are the learner's columns: the same records as over the rows, read as columns.
        """

    def arrow_partition_summary(self, batches: object | None) -> list:
        """partition_summary over an iterator of pyarrow RecordBatch objects."""

    def packed_layout(self) -> list:
        """
        How packed_partition_summary reads its words: a list of words, each a list of fields (column name, multiplier, radix, values). A field's value in a word is (word // multiplier) % radix: 0 for a missing value, k + 1 for category values[k] of a categorical column or for bucket index k of a bucket column (values None), radix - 1 for a value without a code (not a known category, not one of the column's buckets).
        """

    def packed_partition_summary(self, batches: object | None, layout: object | None) -> list:
        """
        partition_summary over an iterator of pyarrow RecordBatch objects whose int64 columns are the words of packed_layout(), computed next to the data: the same constraints, with only a few integers per row to read. A value without a code raises ValueError (category) or IndexError (bucket index).
        """

    def get_categorical_distribution_constraint(self, categorical_columns: object | None) -> list:
        """
        One CategoricalDistributionConstraint per column record, from its value_counts.
        """

    def get_pellicots(self, result: object | None, buckets: object | None) -> list:
        """
        One NumericRangeConstraint per numeric column of buckets that some record reports.
        """

    def get_corbanels(self, result: object | None) -> list:
        """
        One CategoricalNumericRangeConstraint per (categorical, numeric) column pair of the records.
        """

    def get_kestivas(self, result: object | None) -> list:
        """
        One CatCatDistributionConstraint per categorical column pair with a rare combination.
        """

    def __reduce__(self) -> tuple: ...
