"""The batch column record: a feature column's type, its bucket splits (numeric
columns) and its per-category row counts (categorical columns), with the
JSON form that the batch constraint set stores.

Computing the records from a Spark frame (``compute_columns``) takes one Spark
job for the bounds of all numeric columns together (``equal_width``) or one
per numeric column (``quantile``), and one per categorical column for its
counts. ``add_bucket_columns`` then adds each numeric column's "{}_buckets"
column with Spark's ``Bucketizer`` over ``splits``.
"""

import math

import pandas as pd

from halden_tessel_utils.drift.batch.util.constants import ColumnType
from halden_tessel_utils.drift.batch.util.spark_jobs import single_job

#: Buckets per numeric column unless the caller asks for another number.
DEFAULT_BUCKET_COUNT = 50

#: Relative error of Spark's approximate quantiles for quantile splits.
QUANTILE_RELATIVE_ERROR = 0.001

#: Name of the bucket-index column of a numeric column.
BUCKET_COLUMN = "{}_buckets"


def _plain(value):
    return value.item() if hasattr(value, "item") else value


class DataColumn:
    """A feature column: its ``name``, its ``ColumnType`` (``dtype``), the
    ascending bucket ``splits`` of a numeric column (bucket i spans splits[i]
    to splits[i + 1]) and the ``value_counts`` of a categorical column (a
    pandas series: category value -> training rows)."""

    def __init__(self, name, column_type):
        self.name = name
        self.dtype = column_type
        self.splits = None
        self.value_counts = None

    def __repr__(self):
        return "DataColumn({!r}, {})".format(self.name, self.dtype)

    @property
    def bucket_column(self):
        """The name of this column's bucket-index column."""
        return BUCKET_COLUMN.format(self.name)

    def to_json(self):
        """{"name", "dtype", "splits", "value_counts"}: splits as a list of
        numbers (or None), value counts as {"values": [...], "counts": [...]}
        in the series' order (or None). Lists keep the values' JSON types."""
        counts = None
        if self.value_counts is not None:
            counts = {
                "values": [_plain(v) for v in self.value_counts.index.tolist()],
                "counts": [int(c) for c in self.value_counts.tolist()],
            }
        splits = None if self.splits is None else [float(s) for s in self.splits]
        return {"name": self.name, "dtype": self.dtype.value, "splits": splits, "value_counts": counts}

    def from_json(self, column_json):
        """Fills ``splits`` and ``value_counts`` from the column's JSON form
        (members that are absent leave the attribute as it is)."""
        if not isinstance(column_json, dict):
            raise TypeError("a column's JSON form must be a dict, got {}".format(type(column_json).__name__))
        if column_json.get("splits") is not None:
            self.splits = [float(s) for s in column_json["splits"]]
        counts = column_json.get("value_counts")
        if counts is not None:
            values, numbers = counts.get("values"), counts.get("counts")
            if not isinstance(values, list) or not isinstance(numbers, list) or len(values) != len(numbers):
                raise ValueError(
                    "column {!r}: value_counts needs lists 'values' and 'counts' of one length".format(self.name)
                )
            self.value_counts = pd.Series(numbers, index=pd.Index(values, dtype=object), name="count", dtype="int64")
        return self


def equal_width_splits(lower, upper, bucket_count=DEFAULT_BUCKET_COUNT):
    """``bucket_count`` buckets of equal width from ``lower`` to ``upper``; a
    constant column gets the one bucket [lower, lower + 1]."""
    if lower is None or upper is None or not (math.isfinite(lower) and math.isfinite(upper)):
        return None
    if upper <= lower:
        return [float(lower), float(lower) + 1.0]
    step = (upper - lower) / bucket_count
    return [float(lower)] + [lower + step * i for i in range(1, bucket_count)] + [float(upper)]


def compute_columns(frame, numeric_columns, categorical_columns, bucket_count=DEFAULT_BUCKET_COUNT, splits="equal_width"):
    """Column records for a Spark frame: ``splits`` for each of
    ``numeric_columns`` (NUMERIC_CONTINUOUS) and ``value_counts`` for each of
    ``categorical_columns`` (CATEGORICAL, most frequent first, nulls left out).

    ``splits`` chooses the bucket bounds: "equal_width" (``bucket_count``
    buckets between the column's minimum and maximum; one Spark job for all
    numeric columns) or "quantile" (the column's approximate quantiles, with
    the minimum and maximum as outer bounds; uneven widths; one job per
    column). Infinite and NaN values are left out of the bounds. Returns the
    records in the order numeric, then categorical."""
    from pyspark.sql import functions as F

    if splits not in ("equal_width", "quantile"):
        raise ValueError("splits must be 'equal_width' or 'quantile', got {!r}".format(splits))
    records = []
    if numeric_columns:
        finite = {
            name: F.when(~F.isnan(F.col(name).cast("double")) & (F.abs(F.col(name).cast("double")) != float("inf")), F.col(name).cast("double"))
            for name in numeric_columns
        }
        if splits == "equal_width":
            aggregates = []
            for name in numeric_columns:
                aggregates += [F.min(finite[name]), F.max(finite[name])]
            with single_job(frame):
                bounds = frame.agg(*aggregates).first()
            for i, name in enumerate(numeric_columns):
                column = DataColumn(name, ColumnType.NUMERIC_CONTINUOUS)
                column.splits = equal_width_splits(bounds[2 * i], bounds[2 * i + 1], bucket_count)
                records.append(column)
        else:
            probabilities = [i / bucket_count for i in range(1, bucket_count)]
            accuracy = int(1 / QUANTILE_RELATIVE_ERROR)
            for name in numeric_columns:
                with single_job(frame):
                    row = frame.agg(
                        F.min(finite[name]), F.max(finite[name]), F.percentile_approx(finite[name], probabilities, accuracy)
                    ).first()
                column = DataColumn(name, ColumnType.NUMERIC_CONTINUOUS)
                lower, upper, inner = row[0], row[1], row[2] or []
                if lower is not None:
                    cuts = sorted({float(lower), float(upper), *(float(q) for q in inner)})
                    column.splits = cuts if len(cuts) > 1 else [cuts[0], cuts[0] + 1.0]
                records.append(column)
    for name in categorical_columns:
        with single_job(frame):
            counts = frame.groupBy(name).count().dropna(subset=[name]).toPandas()
        counts = counts.sort_values(["count", name], ascending=[False, True], kind="stable")
        column = DataColumn(name, ColumnType.CATEGORICAL)
        column.value_counts = pd.Series(
            counts["count"].to_numpy(dtype="int64"), index=pd.Index(counts[name].tolist(), dtype=object), name="count"
        )
        records.append(column)
    return records


def add_bucket_columns(frame, columns):
    """The frame with a "{}_buckets" column for every numeric record of
    ``columns`` that has ``splits``: Spark's ``Bucketizer`` over the splits.
    Rows whose value is null, NaN or outside the splits get a null bucket index."""
    from pyspark.ml.feature import Bucketizer
    from pyspark.sql import functions as F

    for column in columns:
        if column.splits is None or column.dtype is ColumnType.CATEGORICAL:
            continue
        splits = [float(s) for s in column.splits]
        lower, upper = splits[0], splits[-1]
        name = column.bucket_column
        value = F.col(column.name).cast("double")
        # Bucketizer refuses values beyond the splits; they get no bucket here.
        inside = F.when((value >= lower) & (value <= upper), value)
        if len(splits) == 2:  # Bucketizer needs two buckets or more
            frame = frame.withColumn(name, F.when(inside.isNotNull() & ~F.isnan(inside), F.lit(0.0)))
            continue
        staging = "__{}_inside".format(name)
        frame = frame.withColumn(staging, inside)
        frame = Bucketizer(splits=splits, inputCol=staging, outputCol=name, handleInvalid="keep").transform(frame)
        invalid_bucket = len(splits) - 1  # "keep" puts NaN and null there
        frame = frame.withColumn(name, F.when(F.col(name) < invalid_bucket, F.col(name))).drop(staging)
    return frame
