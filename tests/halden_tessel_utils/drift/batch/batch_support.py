"""Small helpers of the batch constraint tests: column records with known
splits and counts, and Spark frames bucketed as a user buckets them."""

import pandas as pd

from halden_tessel_utils.drift.batch.constraints.column import DataColumn, add_bucket_columns
from halden_tessel_utils.drift.batch.util.constants import ColumnType


def numeric_column(name, splits):
    column = DataColumn(name, ColumnType.NUMERIC_CONTINUOUS)
    column.splits = list(splits)
    return column


def categorical_column(name, counts):
    """A record whose value_counts are ``counts`` (value -> rows), in that order."""
    column = DataColumn(name, ColumnType.CATEGORICAL)
    column.value_counts = pd.Series(list(counts.values()), index=pd.Index(list(counts), dtype=object), name="count")
    return column


def bucketed(spark, frame, *columns):
    """The Spark frame of the pandas ``frame`` with a Bucketizer bucket column per numeric record."""
    return add_bucket_columns(spark.createDataFrame(frame), columns)


def fresh_marks(payload, constraint):
    return pd.DataFrame({constraint.id: False}, index=payload.index)
