"""Learning every batch constraint kind from a Spark data frame in one pass.

``learn_constraints`` computes the column records (bucket splits of the
numeric columns, per-category counts of the categorical ones) in two Spark
jobs, adds the bucket columns, runs ``UnifiedConstraintLearner`` over the
partitions (a third job: each partition returns its partial statistics
records, summed; Spark packs each row's category codes and bucket indices
into 64-bit words, so only those travel to Python) and merges the records
on the driver into a ``DataConstraintSet``::

    from halden_tessel_utils.drift.batch.learning import learn_constraints

    constraint_set = learn_constraints(frame, ["age", "income", "region"], ["region"])
    document = constraint_set.to_json()
"""

import functools
import itertools

import pandas as pd
from tqdm.auto import tqdm

from halden_tessel_utils.drift.batch.constraints.column import (
    DEFAULT_BUCKET_COUNT,
    DataColumn,
    add_bucket_columns,
    compute_columns,
)
from halden_tessel_utils.drift.batch.util.constants import ColumnType
from halden_tessel_utils.drift.batch.util.spark_jobs import single_job

PHASES = ("column records", "bucket columns", "partition pass", "merging")


def partition_summary(learner, rows):
    """The partition function that Spark runs: the learner's pass over one
    partition, its records summed into one per column or pair, so what each
    partition sends to the driver does not grow with its size."""
    return learner.partition_summary(rows)


def pickled_batch(records):
    """A partition's records as one Arrow batch of one pickled value."""
    import pickle

    import pyarrow as pa

    return pa.RecordBatch.from_pydict({"records": [pickle.dumps(records)]}, schema=pa.schema([("records", pa.binary())]))


def arrow_partition_summary(learner, batches):
    """The same over Spark's Arrow batches (``mapInArrow``): the columns go to
    the engine without a Python object per row."""
    yield pickled_batch(learner.arrow_partition_summary(batches))


def packed_partition_summary(learner, layout, batches):
    """The same over Arrow batches of packed codes (``packed_words``): a few
    integers per row instead of the columns' numbers and texts."""
    yield pickled_batch(learner.packed_partition_summary(batches, layout))


def packed_words(frame, layout):
    """The Spark columns of the learner's packed codes (``layout`` from its
    ``packed_layout()``): per row, each categorical column's position in its
    known categories and each bucket index, packed into 64-bit words, all
    computed in Spark so that only the words travel to Python. Category fields
    are arithmetic rather than nested conditions: measured, the JVM computes
    the words in about a quarter less time so."""
    from pyspark.sql import functions as F
    from pyspark.sql.types import DoubleType, FloatType

    words = []
    for w, fields in enumerate(layout):
        word = F.lit(0).cast("long")
        for name, multiplier, radix, values in fields:
            column = F.col(name)
            if values is None:  # a bucket index
                index = column.cast("double")
                whole = (index >= 0) & (index < radix - 2) & (index == F.floor(index))
                field = F.when(index.isNull() | F.isnan(index), 0).when(whole, index.cast("long") + 1).otherwise(radix - 1)
            elif values:  # a category's position among the known ones, from 1 (null when missing, 0 when unknown)
                position = F.array_position(F.array(*[F.lit(v) for v in values]), column)
                field = F.coalesce(position + (position == 0).cast("long") * (radix - 1), F.lit(0))
                if isinstance(frame.schema[name].dataType, (DoubleType, FloatType)):
                    field = F.when(F.isnan(column), 0).otherwise(field)
            else:
                field = F.when(column.isNull(), 0).otherwise(radix - 1)
            word = word + field.cast("long") * F.lit(multiplier).cast("long")
        words.append(word.alias("__word{}".format(w)))
    return words


#: Categorical columns with more known categories than this go to the
#: partition pass as their values rather than as packed codes: Spark finds a
#: code by scanning the list of known categories.
PACKED_CATEGORY_LIMIT = 256


def run_partitions(frame, learner, arrow=True):
    """The summed records of every partition of ``frame``, collected on the
    driver into one flat list (one Spark job). With ``arrow``, the partitions
    travel as Arrow batches: of packed codes when every categorical column has
    at most ``PACKED_CATEGORY_LIMIT`` known categories, else of the columns."""
    import pickle

    if not arrow:
        return frame.rdd.mapPartitions(functools.partial(partition_summary, learner)).collect()
    try:
        layout = learner.packed_layout()
    except KeyError:  # a pair of columns without known categories: they travel as values
        layout = []
    fields = [field for word in layout for field in word]
    if fields and all(values is None or len(values) <= PACKED_CATEGORY_LIMIT for _, _, _, values in fields):
        frame = frame.select(*packed_words(frame, layout))
        summary = functools.partial(packed_partition_summary, learner, layout)
    else:
        summary = functools.partial(arrow_partition_summary, learner)
    rows = frame.mapInArrow(summary, "records binary").collect()
    return [record for row in rows for record in pickle.loads(row["records"])]


def default_catcat_pairs(categorical_columns):
    """Every unordered pair of categorical columns, once, in column order: the
    rare-combination rule is symmetric, so (b, a) would repeat (a, b)."""
    return list(itertools.combinations(categorical_columns, 2))


def categorical_records(frame, categorical_columns):
    """Records with the ``value_counts`` (most frequent first, nulls left out)
    of every categorical column, from one Spark job: one grouping set per
    column, told apart by ``grouping_id``."""
    from pyspark.sql import functions as F

    if not categorical_columns:
        return []
    grouped = frame.groupingSets([[c] for c in categorical_columns], *categorical_columns)
    with single_job(frame):
        rows = grouped.agg(F.grouping_id().alias("__set"), F.count(F.lit(1)).alias("__count")).collect()
    width = len(categorical_columns)
    counts = {name: [] for name in categorical_columns}
    for row in rows:
        # grouping_id's bit (width - 1 - i) is 0 exactly for the column i that is grouped.
        for i, name in enumerate(categorical_columns):
            if not row["__set"] >> (width - 1 - i) & 1 and row[name] is not None:
                counts[name].append((row[name], row["__count"]))
    records = []
    for name in categorical_columns:
        try:  # most frequent first, ties in ascending value order
            pairs = sorted(counts[name], key=lambda p: (-p[1], p[0]))
        except TypeError:  # values that cannot be ordered
            pairs = sorted(counts[name], key=lambda p: -p[1])
        column = DataColumn(name, ColumnType.CATEGORICAL)
        column.value_counts = pd.Series(
            [n for _, n in pairs], index=pd.Index([v for v, _ in pairs], dtype=object), name="count", dtype="int64"
        )
        records.append(column)
    return records


def learn_constraints(frame, feature_columns, categorical_columns, catcat_pairs=None,
                      bucket_count=DEFAULT_BUCKET_COUNT, progress=True, user_inputs=None, arrow=True):
    """A ``DataConstraintSet`` learnt from the Spark frame ``frame``.

    ``feature_columns`` are the columns to learn; those among
    ``categorical_columns`` are categorical, the others numeric. Each numeric
    column gets a numeric range constraint over ``bucket_count`` buckets of
    equal width, each categorical column a categorical distribution; each
    (categorical, numeric) pair a categorical-numeric range; and each pair of
    ``catcat_pairs`` (default: every unordered pair of categorical columns) a
    categorical-categorical constraint when it has rare combinations.
    ``progress`` shows one step per phase; ``user_inputs`` is stored in the set.
    ``arrow`` reads the partitions as Arrow batches (``mapInArrow``), of
    category codes and bucket indices packed in Spark where the categories
    are few (``run_partitions``); without it, as rows
    (``rdd.mapPartitions``). All learn the same constraints.
    """
    from halden_tessel_utils.drift.batch.constraints.entity import DataConstraintSet
    from halden_tessel_utils.drift.batch.constraints.quillmer import UnifiedConstraintLearner

    feature_columns = list(feature_columns)
    categorical = [c for c in feature_columns if c in set(categorical_columns)]
    numeric = [c for c in feature_columns if c not in set(categorical)]
    missing = [c for c in feature_columns if c not in frame.columns]
    if missing:
        raise KeyError("the data frame has no column {}".format(", ".join(repr(c) for c in missing)))
    pairs = default_catcat_pairs(categorical) if catcat_pairs is None else [tuple(p) for p in catcat_pairs]
    bar = tqdm(total=len(PHASES), desc="Learning batch constraints", disable=not progress)

    def phase(name):
        bar.set_postfix_str(name)

    phase(PHASES[0])
    numeric_records = compute_columns(frame, numeric, [], bucket_count) if numeric else []
    records = {c.name: c for c in numeric_records + categorical_records(frame, categorical)}
    bar.update()

    phase(PHASES[1])
    ranged = [records[c] for c in numeric if records[c].splits is not None]
    frame = add_bucket_columns(frame, ranged)
    bucket_columns = [c.bucket_column for c in ranged]
    selected = frame.select(*(feature_columns + bucket_columns))
    learner = UnifiedConstraintLearner(
        columns=list(selected.columns),
        bucket_columns=bucket_columns,
        buckets={c.name: list(zip(c.splits[:-1], c.splits[1:])) for c in ranged},
        categorical_columns=categorical,
        categorical_categories={c: records[c].value_counts.index.tolist() for c in categorical},
        numerical_range_columns=ranged,
        catcat_distribution_columns=pairs,
        column_types=dict(selected.dtypes),
    )
    bar.update()

    phase(PHASES[2])
    result = run_partitions(selected, learner, arrow)
    bar.update()

    phase(PHASES[3])
    constraint_set = DataConstraintSet()
    if user_inputs:
        constraint_set.user_inputs.update(user_inputs)
    for name in feature_columns:
        constraint_set.add_cl(records[name])
    constraints = (
        learner.get_pellicots(result, learner.buckets)
        + learner.get_categorical_distribution_constraint([records[c] for c in categorical])
        + learner.get_corbanels(result)
        + learner.get_kestivas(result)
    )
    for constraint in constraints:
        constraint_set.add_ctr(constraint)
    bar.update()
    bar.close()
    return constraint_set
