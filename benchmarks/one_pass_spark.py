"""Learning every batch constraint kind from a 5,000,000-row Spark frame (5
numeric, 5 categorical columns; 25 categorical-numeric and 10
categorical-categorical pairs): the one-pass road (``learn_constraints``:
two Spark jobs for the column records, one pass over the partitions, which
reads packed category codes and bucket indices) beside learning each kind by
itself with the batch constraint types (one Spark job per column or pair),
in the same Spark session.

Both roads first run once on a small frame, so that neither pays for the
JVM's start-up and compilation; then each runs twice, in the order one pass,
each kind, each kind, one pass, so that a change of load during the run
weighs on both alike. Each time is given with the CPU seconds of Spark's JVM
and its Python workers and the load average.

Run: python benchmarks/one_pass_spark.py [rows] [partitions]
"""

import itertools
import json
import os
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


CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def spark_cpu_seconds():
    """CPU seconds used so far by this process's children and their
    descendants (Spark's JVM, its Python workers), dead ones included."""
    parents, used = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/{}/stat".format(entry)) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        parents[int(entry)] = int(fields[1])
        used[int(entry)] = sum(int(f) for f in fields[11:15])  # utime, stime, cutime, cstime
    ours, frontier = set(), [os.getpid()]
    while frontier:
        parent = frontier.pop()
        children = [p for p, pp in parents.items() if pp == parent and p not in ours]
        ours.update(children)
        frontier += children
    return sum(used[p] for p in ours) / CLOCK_TICKS


def load():
    return float(open("/proc/loadavg").read().split()[0])


def timed(function):
    """(wall seconds, CPU seconds of Spark, load at the end, result)."""
    cpu, start = spark_cpu_seconds(), time.perf_counter()
    result = function()
    return time.perf_counter() - start, spark_cpu_seconds() - cpu, load(), result


def content_by_columns(constraints):
    return {(c.name.value, tuple(c.columns)): json.dumps(c.content, sort_keys=True, default=str) for c in constraints}


def one_pass(frame, phases):
    return learn_constraints(frame, CATEGORICAL + NUMERIC, CATEGORICAL, progress=False).constraints.values()


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 5_000_000
    partitions = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    spark = local_session(app_name="one-pass-benchmark", driver_memory="2g")
    ours_phases, their_phases = {}, {}
    timing_partition_pass(ours_phases)
    warm = make_frame(spark, 200_000, 2)
    one_pass(warm, {})
    each_kind_by_itself(warm, {})
    frame = make_frame(spark, rows, partitions)
    roads = {"one pass": (one_pass, ours_phases), "each kind by itself": (each_kind_by_itself, their_phases)}
    runs = {name: [] for name in roads}
    learnt = {}
    for name in ("one pass", "each kind by itself", "each kind by itself", "one pass"):
        learn, phases = roads[name]
        phases.clear()
        wall, cpu, load_after, constraints = timed(lambda: learn(frame, phases))
        if name == "one pass":
            phases["column records, buckets and merging"] = wall - sum(phases.values())
        runs[name].append((wall, cpu, load_after, dict(phases)))
        learnt[name] = content_by_columns(constraints)
        print("{}: {:.1f} s, Spark CPU {:.1f} s, load {:.1f}".format(name, wall, cpu, load_after), flush=True)
    separate = learnt["each kind by itself"]
    same = sum(1 for key, content in separate.items() if learnt["one pass"].get(key) == content)
    total = {name: [sum(r[i] for r in runs[name]) for i in (0, 1)] for name in runs}
    print("learning all kinds from {:,} rows on Spark ({} partitions), two runs each".format(
        rows, frame.rdd.getNumPartitions()))
    for name in roads:
        print("  {:<20} {:6.1f} s (Spark CPU {:6.1f} s) for two runs; {} constraints".format(
            name + ":", total[name][0], total[name][1], len(learnt[name])))
    print("  faster: {:.1f}x (Spark CPU {:.1f}x); identical contents: {} of {}".format(
        total["each kind by itself"][0] / total["one pass"][0], total["each kind by itself"][1] / total["one pass"][1],
        same, len(separate)))
    for name in roads:
        print("  {}, per run:".format(name))
        for phase in runs[name][0][3]:
            print("    {:<70} {}".format(phase, "  ".join("{:6.1f} s".format(r[3][phase]) for r in runs[name])))
    spark.stop()


if __name__ == "__main__":
    main()
