"""The batch categorical-numeric range constraint: per category of a source
column, the value ranges of a numeric target column that the category's
training rows occupied; payload rows whose target lies outside every range of
their category violate it ("ZULDD9005E"). Rows of a category the constraint
does not know, or with a missing target, are not violations.

Learnt from a Spark frame's target bucket column: the buckets each category
occupied become ranges, which merge where their gap is at most a tenth of the
category's span (rounded up for integer columns); merged ranges of at most
0.5 % of the category's rows are dropped (the one-pass learner's rule)."""

from halden_tessel_utils.drift.batch import _batch_kernels as _kernels
from halden_tessel_utils.drift.batch.constraints.stelvane import DataConstraint, OUTSIDE_CATEGORY_RANGES
from halden_tessel_utils.drift.batch.util.constants import ConstraintKind, ConstraintName
from halden_tessel_utils.drift.batch.util.spark_jobs import single_job


class CategoricalNumericRangeConstraint(DataConstraint):
    """``content``: "source_column", "target_column" and "ranges", category text
    (``str`` of the value) -> list of {"min", "max", "count"}, ascending."""

    def __init__(self):
        super().__init__(ConstraintName.CAT_NUM_RANGE_CONSTRAINT, ConstraintKind.TWO_COLUMN)
        self.source_column = None
        self.target_column = None

    def learn_constraints(self, source_column, target_column, training_data):
        """``source_column`` is a categorical column record, ``target_column`` a
        numeric one with ``splits``; ``training_data`` a Spark frame holding the
        source column and the target's "{}_buckets" column (one Spark job)."""
        self.source_column = source_column.name
        self.target_column = target_column.name
        self.columns = [self.source_column, self.target_column]
        self.generate_id()
        self.content["source_column"] = self.source_column
        self.content["target_column"] = self.target_column
        splits = target_column.splits
        if not splits or len(splits) < 2:
            raise ValueError("column {!r} has no splits: compute them first".format(self.target_column))
        bucket = "{}_buckets".format(self.target_column)
        if bucket not in training_data.columns:
            raise KeyError("the training data has no bucket column {!r}".format(bucket))
        is_integer = "int" in dict(training_data.dtypes)[self.target_column]
        with single_job(training_data):
            counts = training_data.groupBy(self.source_column, bucket).count().dropna().toPandas()
        counts = counts.sort_values([self.source_column, bucket], kind="stable")
        ranges = {}
        for (category, index), count in zip(zip(counts[self.source_column], counts[bucket]), counts["count"]):
            i = int(index)
            if not 0 <= i < len(splits) - 1:
                raise IndexError("bucket index {} of column {!r} is outside its {} buckets".format(i, self.target_column, len(splits) - 1))
            ranges.setdefault(str(category), []).append((float(splits[i]), float(splits[i + 1]), int(count)))
        self.content["ranges"] = {
            category: _kernels.merge_close_ranges(category_ranges, is_integer) for category, category_ranges in ranges.items()
        }
        self.constraint_learned = len(ranges) > 0

    def _check_violations(self, payload, result_df):
        stored = self.content["ranges"]
        marks = _kernels.outside_category_ranges(
            payload[self.source_column], list(stored), list(stored.values()), payload[self.target_column]
        )
        result_df[self.id] = result_df[self.id].to_numpy(dtype=bool) | marks

    def _violation_info(self):
        return self.get_violation_info(OUTSIDE_CATEGORY_RANGES, [self.source_column, self.target_column])

    def from_json(self, json_obj):
        super().from_json(json_obj)
        self.source_column = self.content.get("source_column")
        self.target_column = self.content.get("target_column")
