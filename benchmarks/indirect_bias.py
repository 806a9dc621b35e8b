"""The majority/minority mapping and the group counts of indirect bias on
Spark (1,000,000 rows, 3 groups of the protected attribute, 5 correlated
attributes: 3 categorical, 2 numerical), against a straightforward
implementation that runs one Spark job per value: the distinct values of an
attribute are collected, then each value's rows are filtered and counted.

Both read the same cached frame; the benchmark checks that they give the same
answers and prints the wall time and the number of Spark jobs of each.

Run: .venv/bin/python benchmarks/indirect_bias.py [--rows N]
"""

import argparse
import time

import numpy as np
import pandas as pd
from pyspark.ml.feature import Bucketizer, QuantileDiscretizer
from pyspark.sql import functions as F

from halden_tessel_utils.common.spark import local_session
from halden_tessel_utils.fairness.batch.utils.indirect_bias.brenthaw import BINS_COUNT, MappingUtils
from halden_tessel_utils.fairness.batch.utils.indirect_bias.sallowen import CorrelatedAttrDistributionUtils

GROUPS = ["A", "B", "C"]
CATEGORICAL = ["region", "occupation", "education"]
NUMERICAL = ["age", "hours"]
CORRELATED = CATEGORICAL + NUMERICAL


def table(rows, rng):
    def choice(prefix, count):
        return np.array(["{}{}".format(prefix, i) for i in range(count)], dtype=object)[rng.integers(0, count, rows)]

    return pd.DataFrame({
        "group": np.array(GROUPS, dtype=object)[rng.choice(3, rows, p=[0.6, 0.3, 0.1])],
        "region": choice("r", 8),
        "occupation": choice("o", 14),
        "education": choice("e", 6),
        "age": rng.integers(18, 90, rows).astype("float64"),
        "hours": rng.normal(40, 8, rows),
        "favourable": rng.random(rows) < 0.3,
    })


class Jobs:
    """Wall time and Spark jobs of the work inside a `with` block."""

    def __init__(self, spark, name):
        self.context, self.name = spark.sparkContext, name

    def __enter__(self):
        self.context.setJobGroup(self.name, self.name)
        self.start = time.perf_counter()
        return self

    def __exit__(self, *exc):
        self.seconds = time.perf_counter() - self.start
        self.jobs = len(self.context.statusTracker().getJobIdsForGroup(self.name))
        self.context.setLocalProperty("spark.jobGroup.id", None)


# The straightforward implementation: one job per value.

def naive_categorical_mapping(frame, attribute):
    values = [row[0] for row in frame.select(attribute).distinct().collect()]
    counts = {value: frame.filter(F.col(attribute) == value).count() for value in values}
    total = sum(counts.values())
    weights = sorted(((v, round(c / total, 4)) for v, c in counts.items()), key=lambda item: -item[1])[:10]
    return {v: w for v, w in weights if w > 0}


def naive_numerical_mapping(frame, attribute):
    bucket = "{}_buckets".format(attribute)
    bucketed = QuantileDiscretizer(numBuckets=BINS_COUNT, inputCol=attribute, outputCol=bucket,
                                   relativeError=0.01, handleInvalid="skip").fit(frame).transform(frame)
    bins = []
    for index in [row[0] for row in bucketed.select(bucket).distinct().collect()]:
        row = bucketed.filter(F.col(bucket) == index).agg(F.count(attribute), F.min(attribute), F.max(attribute)).first()
        bins.append((row[0], [row[1], row[2]]))
    total = sum(count for count, _ in bins)
    return {tuple(r): round(c / total, 4) for c, r in bins}


def naive_mapping(frame):
    mapping = {}
    for group in GROUPS:
        group_frame = frame.filter(F.col("group") == group)
        for attribute in CATEGORICAL:
            mapping[group, attribute] = naive_categorical_mapping(group_frame, attribute)
        for attribute in NUMERICAL:
            mapping[group, attribute] = naive_numerical_mapping(group_frame, attribute)
    return mapping


def group_frames(frame, mapping):
    """Each group's entry with its rows and its favourable rows."""
    for entry in mapping:
        group = frame.filter(F.col("group") == entry["feature_value"])
        yield entry, group, group.filter("favourable")


def naive_counts(frame, mapping):
    counts = {}
    for entry, group, favourable in group_frames(frame, mapping):
        for correlation in entry["correlations"]:
            attribute = correlation["feature"]
            stored = [value["feature_value"] for value in correlation["values"]]
            if attribute in CATEGORICAL:
                def rows_of(f, value): return f.filter(F.col(attribute) == value).count()
            else:
                minima = sorted(low for low, _ in stored)
                end = max(high for _, high in stored)
                bounds = dict(zip(minima, minima[1:] + [end if end > minima[-1] else minima[-1] + 0.1]))
                def rows_of(f, value): return f.filter((F.col(attribute) >= value[0]) & (F.col(attribute) < bounds[value[0]])).count()
            for value in stored:
                counts[entry["feature_value"], attribute, str(value)] = (rows_of(group, value), rows_of(favourable, value))
    return counts


# The library.

def library_counts(frame, mapping):
    counts = {}
    for entry, group, favourable in group_frames(frame, mapping):
        found = CorrelatedAttrDistributionUtils.get_correlated_attr_group_counts(
            entry["feature_value"], entry["correlations"], group, favourable, group.count(), favourable.count())
        for attribute, records in found.items():
            for record in records:
                counts[entry["feature_value"], attribute, str(record["feature_value"])] = (
                    record["total_count"], record["fav_count"])
    return counts


def progress(work, ours, naive):
    """Each part's figures as soon as they are known: the whole run is long."""
    print("{} done: ours {:.2f} s / {} jobs, one job per value {:.2f} s / {} jobs".format(
        work, ours.seconds, ours.jobs, naive.seconds, naive.jobs), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    arguments = parser.parse_args()
    spark = local_session(app_name="indirect-bias-benchmark", driver_memory="3g")
    frame = spark.createDataFrame(table(arguments.rows, np.random.default_rng(1))).cache()
    frame.count()
    # One untimed pass of each warms the JVM's code for both.
    MappingUtils.find_maj_min_mapping(frame.limit(1000), "group", GROUPS[:1], CORRELATED, ["group"] + CATEGORICAL)
    naive_categorical_mapping(frame.limit(1000), "region")

    with Jobs(spark, "library-mapping") as library_mapping:
        mapping = MappingUtils.find_maj_min_mapping(frame, "group", GROUPS, CORRELATED, ["group"] + CATEGORICAL)
    with Jobs(spark, "naive-mapping") as naive_mapping_run:
        expected = naive_mapping(frame)
    progress("mapping", library_mapping, naive_mapping_run)
    for entry in mapping:
        for correlation in entry["correlations"]:
            got = {(tuple(v["feature_value"]) if isinstance(v["feature_value"], list) else v["feature_value"]):
                   v["relative_weight"] for v in correlation["values"]}
            assert got == expected[entry["feature_value"], correlation["feature"]], correlation["feature"]

    with Jobs(spark, "library-counts") as library_count_run:
        counts = library_counts(frame, mapping)
    with Jobs(spark, "naive-counts") as naive_count_run:
        expected_counts = naive_counts(frame, mapping)
    progress("counts", library_count_run, naive_count_run)
    assert counts == expected_counts

    print("{:,} rows, {} groups, {} correlated attributes ({} categorical, {} numerical)".format(
        arguments.rows, len(GROUPS), len(CORRELATED), len(CATEGORICAL), len(NUMERICAL)))
    print("{:<48} {:>9} {:>6} {:>9} {:>6} {:>8}".format("work", "ours s", "jobs", "naive s", "jobs", "faster"))
    for name, ours, naive in (("majority/minority mapping (MappingUtils)", library_mapping, naive_mapping_run),
                              ("group counts (CorrelatedAttrDistributionUtils)", library_count_run, naive_count_run)):
        print("{:<48} {:>9.2f} {:>6} {:>9.2f} {:>6} {:>7.1f}x".format(
            name, ours.seconds, ours.jobs, naive.seconds, naive.jobs, naive.seconds / ours.seconds))
    spark.stop()


if __name__ == "__main__":
    main()
