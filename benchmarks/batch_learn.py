"""Learning batch constraints from a 5,000,000-row Spark frame (local mode):
the column records, a numeric range constraint and a categorical-categorical
constraint, with the number of Spark jobs each step runs, against the
straightforward pandas road (collect the frame with toPandas, then count
buckets and combinations with pandas) in the same run.

Run: .venv/bin/python benchmarks/batch_learn.py [--rows N]
"""

import argparse
import time

import numpy as np
import pandas as pd

from halden_tessel_utils.common.spark import local_session
from halden_tessel_utils.drift.batch.constraints.column import add_bucket_columns, compute_columns
from halden_tessel_utils.drift.batch.constraints.kestiva import CatCatDistributionConstraint
from halden_tessel_utils.drift.batch.constraints.pellicot import NumericRangeConstraint


class JobCounter:
    """Times a step and counts the Spark jobs it ran (one job group per step)."""

    def __init__(self, spark):
        self.context = spark.sparkContext
        self.steps = 0

    def run(self, name, work):
        self.steps += 1
        group = "step-{}".format(self.steps)
        self.context.setJobGroup(group, name)
        start = time.perf_counter()
        result = work()
        elapsed = time.perf_counter() - start
        jobs = len(self.context.statusTracker().getJobIdsForGroup(group))
        print("{:<44} {:>8.2f} s {:>6} job(s)".format(name, elapsed, jobs))
        return result, elapsed


def training_frame(spark, rows):
    from pyspark.sql import functions as F

    return spark.range(rows).select(
        # Two humps with a gap between them, as real amounts often have.
        F.when(F.rand(1) < 0.6, F.randn(2) * 8 + 40).otherwise(F.randn(3) * 5 + 120).alias("amount"),
        F.concat(F.lit("region-"), F.floor(F.rand(4) * 20).cast("string")).alias("region"),
        F.concat(F.lit("product-"), F.floor(F.pow(F.rand(5), 2) * 15).cast("string")).alias("product"),
    )


def run(rows):
    spark = local_session(app_name="halden-tessel-batch-learn")
    counter = JobCounter(spark)
    frame = training_frame(spark, rows).cache()
    print("{:,} training rows".format(frame.count()))
    print("{:<44} {:>10} {:>13}".format("step", "time", "Spark jobs"))
    columns, t_columns = counter.run("column records (bounds + 2 value counts)", lambda: compute_columns(frame, ["amount"], ["region", "product"]))
    amount, region, product = columns
    bucketed = add_bucket_columns(frame, [amount])
    numeric = NumericRangeConstraint()
    _, t_numeric = counter.run("numeric range constraint", lambda: numeric.learn_constraints(amount, bucketed))
    catcat = CatCatDistributionConstraint()
    _, t_catcat = counter.run("categorical-categorical constraint", lambda: catcat.learn_constraints(region, product, frame, rows))
    ours = t_columns + t_numeric + t_catcat

    local, t_collect = counter.run("pandas road: toPandas", lambda: frame.toPandas())
    start = time.perf_counter()
    values = local["amount"]
    splits = np.asarray(amount.splits)
    buckets = pd.Series(np.clip(np.searchsorted(splits, values, side="right") - 1, 0, len(splits) - 2)).value_counts().sort_index()
    region_counts, product_counts = local["region"].value_counts(), local["product"].value_counts()
    joint = local.groupby(["region", "product"]).size()
    t_pandas = time.perf_counter() - start
    print("{:<44} {:>8.2f} s".format("pandas road: counts", t_pandas))
    assert buckets.to_dict() == {int(np.searchsorted(splits, k, side="right") - 1): v for k, v in numeric.content["ranges"].items()}
    assert region_counts.sort_index().tolist() == region.value_counts.sort_index().tolist()
    assert int(joint.sum()) == rows and product_counts.sum() == rows
    theirs = t_collect + t_pandas
    print("ours {:.2f} s, pandas road {:.2f} s: {:.1f}x".format(ours, theirs, theirs / ours))
    spark.stop()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=5_000_000)
    run(parser.parse_args().rows)
