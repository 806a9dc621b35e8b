"""Learning every batch constraint kind from a 5,000,000-row Spark frame (5
numeric, 5 categorical columns; 25 categorical-numeric and 10
categorical-categorical pairs): the one-pass road (``learn_constraints``:
two Spark jobs for the column records, one pass over the partitions) beside
learning each kind by itself with the batch constraint types (one Spark job
per column or pair), in the same Spark session.

Run: python benchmarks/one_pass_spark.py [rows] [partitions]
"""

import itertools
import json
import sys
import time

from halden_tessel_utils.common.spark import local_session
from halden_tessel_utils.drift.batch.constraints.categorical_distribution_constraint import (
    CategoricalDistributionConstraint,
)
from halden_tessel_utils.drift.batch.constraints.column import add_bucket_columns, compute_columns
from halden_tessel_utils.drift.batch.constraints.corbanel import CategoricalNumericRangeConstraint
from halden_tessel_utils.drift.batch.constraints.kestiva import CatCatDistributionConstraint
from halden_tessel_utils.drift.batch.constraints.pellicot import NumericRangeConstraint
from halden_tessel_utils.drift.batch import learning
from halden_tessel_utils.drift.batch.learning import learn_constraints

NUMERIC = ["n{}".format(i) for i in range(5)]
CATEGORICAL = ["c{}".format(i) for i in range(5)]


def make_frame(spark, rows, partitions):
    """Generated in the JVM (no Python rows): categories with 4 to 8 values,
    normal and uniform numeric columns, a few nulls."""
    from pyspark.sql import functions as F

    frame = spark.range(0, rows, 1, partitions)
    for i, name in enumerate(CATEGORICAL):
        values = F.array(*[F.lit("v{}".format(k)) for k in range(4 + i)])
        frame = frame.withColumn(name, F.element_at(values, (F.floor(F.rand(i) * (4 + i)) + 1).cast("int")))
    for i, name in enumerate(NUMERIC):
        value = F.randn(10 + i) * (1 + i) + 10 * i if i % 2 else F.rand(10 + i) * 100
        frame = frame.withColumn(name, F.when(F.rand(20 + i) < 0.01, None).otherwise(value))
    return frame.drop("id")


def each_kind_by_itself(frame, phases):
    """The batch constraint types, one Spark job per column or pair; the
    time of each step goes into ``phases``."""
    clock = Clock(phases)
    records = {c.name: c for c in compute_columns(frame, NUMERIC, CATEGORICAL)}
    bucketed = add_bucket_columns(frame, [records[n] for n in NUMERIC])
    total = frame.count()
    clock.lap("column records and row count")
    constraints = []
    for name in NUMERIC:
        constraint = NumericRangeConstraint()
        constraint.learn_constraints(records[name], bucketed)
        constraints.append(constraint)
    clock.lap("numeric ranges (5 jobs)")
    for name in CATEGORICAL:
        constraint = CategoricalDistributionConstraint()
        constraint.learn_constraints(records[name])
        constraints.append(constraint)
    for source in CATEGORICAL:
        for target in NUMERIC:
            constraint = CategoricalNumericRangeConstraint()
            constraint.learn_constraints(records[source], records[target], bucketed)
            constraints.append(constraint)
    clock.lap("categorical distributions and categorical-numeric ranges (25 jobs)")
    for source, target in itertools.combinations(CATEGORICAL, 2):
        constraint = CatCatDistributionConstraint()
        constraint.learn_constraints(records[source], records[target], frame, total)
        if constraint.constraint_learned:
            constraints.append(constraint)
    clock.lap("categorical-categorical (10 jobs)")
    return constraints


class Clock:
    """Seconds since the last lap, recorded under the lap's name."""

    def __init__(self, phases):
        self.phases, self.start = phases, time.perf_counter()

    def lap(self, name):
        now = time.perf_counter()
        self.phases[name] = now - self.start
        self.start = now


def timing_partition_pass(phases):
    """``learn_constraints`` with the time of its pass over the partitions
    recorded, the rest being the column records and the merging."""
    original = learning.run_partitions

    def timed_run(*args, **kwargs):
        start = time.perf_counter()
        result = original(*args, **kwargs)
        phases["partition pass (1 job)"] = time.perf_counter() - start
        return result

    learning.run_partitions = timed_run


def timed(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def content_by_columns(constraints):
    return {(c.name.value, tuple(c.columns)): json.dumps(c.content, sort_keys=True, default=str) for c in constraints}


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 5_000_000
    partitions = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    spark = local_session(app_name="one-pass-benchmark", driver_memory="2g")
    frame = make_frame(spark, rows, partitions)
    ours_phases, their_phases = {}, {}
    timing_partition_pass(ours_phases)
    ours, learnt = timed(lambda: learn_constraints(frame, CATEGORICAL + NUMERIC, CATEGORICAL, progress=False))
    ours_phases["column records, buckets and merging"] = ours - sum(ours_phases.values())
    print("one pass: {:.1f} s".format(ours), ours_phases, flush=True)
    theirs, alone = timed(lambda: each_kind_by_itself(frame, their_phases))
    one_pass = content_by_columns(learnt.constraints.values())
    separate = content_by_columns(alone)
    same = sum(1 for key, content in separate.items() if one_pass.get(key) == content)
    print("learning all kinds from {:,} rows on Spark ({} partitions)".format(rows, frame.rdd.getNumPartitions()))
    print("  one pass:           {:.1f} s ({} constraints)".format(ours, len(learnt.constraints)))
    print("  each kind by itself: {:.1f} s ({} constraints)".format(theirs, len(alone)))
    print("  faster: {:.1f}x; identical contents: {} of {}".format(theirs / ours, same, len(separate)))
    for name, phases in (("one pass", ours_phases), ("each kind by itself", their_phases)):
        print("  {}:".format(name))
        for phase, seconds in phases.items():
            print("    {:<70} {:7.1f} s".format(phase, seconds))
    spark.stop()


if __name__ == "__main__":
    main()
