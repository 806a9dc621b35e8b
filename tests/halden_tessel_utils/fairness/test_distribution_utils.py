"""CorrelatedAttrDistributionUtils: a group's rows and favourable rows per
stored value or range, checked against pandas, and the distribution rows."""

import numpy as np
import pandas as pd
import pytest
from indirect_bias_frames import JobCounter, messages

from halden_tessel_utils.fairness.batch.utils.indirect_bias.sallowen import CorrelatedAttrDistributionUtils as Utils

LOGGER = "halden_tessel_utils.fairness.batch.utils.indirect_bias.sallowen"
RANGES = [[10, 20], [21, 30], [31, 40]]
# Values around the stored ranges: 5 is below them, 20.5 counts for [10, 20], 40 and above for none.
SCORES = [5, 10, 12, 20, 20.5, 21, 25, 30, 31, 35, 39.9, 40, 45, None]


@pytest.fixture(scope="module")
def table():
    rng = np.random.default_rng(8)
    rows = len(SCORES) * 20
    return pd.DataFrame({
        "region": rng.choice(["north", "south", "east", "west"], rows),
        "score": SCORES * 20,
        "favourable": rng.random(rows) < 0.4,
    })


@pytest.fixture(scope="module")
def frames(spark, table):
    group = spark.createDataFrame(table)
    return group, group.filter("favourable")


def entry(feature, values):
    return {"feature": feature, "values": [{"feature_value": v, "relative_weight": 0.1} for v in values]}


def expected_records(table, feature, stored, member):
    favourable = table[table["favourable"]]
    records = []
    for value in stored:
        total = int(member(table[feature], value).sum())
        records.append({"feature_value": value, "fav_count": int(member(favourable[feature], value).sum()),
                        "total_count": total,
                        "row_percent": round(total / len(table) * 100, 2) if total > 0 else 0})
    return records


def in_stored_range(column, value):
    # The bucket of a stored range reaches up to the next stored minimum (or the end, 40).
    upper = {10: 21, 21: 31, 31: 40}[value[0]]
    return (column >= value[0]) & (column < upper)


def test_counts_per_value_and_range_agree_with_pandas(frames, table, caplog):
    caplog.set_level("INFO", logger=LOGGER)
    group, favourable = frames
    stored_regions = ["south", "north", "nowhere"]  # "east" and "west" are not stored, "nowhere" never seen
    counts = Utils.get_correlated_attr_group_counts(
        "A", [entry("region", stored_regions), entry("score", RANGES)], group, favourable,
        len(table), int(table["favourable"].sum()))

    assert list(counts) == ["region", "score"]
    assert counts["region"] == expected_records(table, "region", stored_regions, lambda c, v: c == v)
    assert counts["score"] == expected_records(table, "score", RANGES, in_stored_range)
    assert [list(record) for record in counts["score"]] == [["feature_value", "fav_count", "total_count", "row_percent"]] * 3
    assert counts["region"][2] == {"feature_value": "nowhere", "fav_count": 0, "total_count": 0, "row_percent": 0}
    logged = messages(caplog, LOGGER)
    assert logged[0] == "Calculating correlated attributes group counts for the protected attribute group A"
    assert logged[-1].startswith(
        "Time taken to calculate correlated attributes group counts for the protected attribute group A is ")


def test_a_last_range_of_one_value_counts_that_value(spark):
    group = spark.createDataFrame(pd.DataFrame({"v": [10.0, 15.0, 31.0, 31.0, 31.05, 31.1]}))
    records = Utils._get_group_counts_for_num_correlated_attr(entry("v", [[10, 20], [31, 31]]), group, group, 6, 6)
    assert [(r["total_count"], r["fav_count"]) for r in records] == [(2, 2), (3, 3)]


def test_no_favourable_rows_means_no_job_on_them(spark, frames, table):
    group, favourable = frames
    correlations = [entry("region", ["north"]), entry("score", RANGES)]
    with JobCounter(spark, "with-favourable") as both:
        Utils.get_correlated_attr_group_counts("A", correlations, group, favourable, len(table), 1)
    with JobCounter(spark, "without-favourable") as alone:
        counts = Utils.get_correlated_attr_group_counts("A", correlations, group, favourable, len(table), 0)
    assert alone.jobs * 2 == both.jobs
    assert all(r["fav_count"] == 0 for records in counts.values() for r in records)


@pytest.mark.parametrize("total, group_count, expected", [(3, 7, 42.86), (3, 0, 0), (0, 7, 0)])
def test_row_percent(spark, total, group_count, expected):
    group = spark.createDataFrame(pd.DataFrame({"c": ["x"] * total + ["y"]}))
    [record] = Utils._get_group_counts_for_cat_correlated_attr(entry("c", ["x"]), group, group, group_count, 0)
    assert record["row_percent"] == expected


def test_no_stored_value_gives_no_record_and_no_job(spark, frames):
    group, favourable = frames
    with JobCounter(spark, "nothing-stored") as counter:
        counts = Utils.get_correlated_attr_group_counts(
            "A", [entry("region", []), entry("score", [])], group, favourable, 10, 5)
    assert counts == {"region": [], "score": []} and counter.jobs == 0


def test_distribution_rows():
    counts = {
        "region": [{"feature_value": "south", "fav_count": 2, "total_count": 5, "row_percent": 50.0},
                   {"feature_value": "north", "fav_count": 0, "total_count": 0, "row_percent": 0}],
        "score": [{"feature_value": [10, 20], "fav_count": 1, "total_count": 4, "row_percent": 40.0}],
    }
    assert Utils.get_correlated_attr_dist_values("race", "A", counts, "majority") == [
        ["race", "A", "region", "south", 2, 3, 50.0, "majority"],
        ["race", "A", "region", "north", 0, 0, 0, "majority"],
        ["race", "A", "score", [10, 20], 1, 3, 40.0, "majority"],
    ]


def incorrect(name, expected, got):
    return "Argument '{}' has incorrect type (expected {}, got {})".format(name, expected, got)


@pytest.mark.parametrize("call, error, text", [
    (lambda g: Utils.get_correlated_attr_group_counts("A", {}, g, g, 1, 1), TypeError,
     incorrect("group_correlations", "list", "dict")),
    (lambda g: Utils.get_correlated_attr_group_counts("A", [], g, g, "7", 1), TypeError,
     incorrect("group_count", "int", "str")),
    (lambda g: Utils.get_correlated_attr_group_counts("A", [], g, g, 7, None), TypeError,
     incorrect("group_fav_count", "int", "NoneType")),
    (lambda g: Utils._get_group_counts_for_cat_correlated_attr([], g, g, 1, 1), TypeError,
     incorrect("correlated_attr_details", "dict", "list")),
    (lambda g: Utils.get_correlated_attr_dist_values("race", "A", [], "majority"), TypeError,
     incorrect("correlated_attr_counts", "dict", "list")),
    (lambda g: Utils.get_correlated_attr_dist_values("race", "A", {}, 1), TypeError,
     incorrect("protected_attr_group_type", "str", "int")),
    (lambda g: Utils._get_group_counts_for_num_correlated_attr(entry("score", [[1, 2, 3]]), g, g, 1, 1), ValueError,
     "A value range of the correlated attribute 'score' must be a pair [minimum, maximum], got [1, 2, 3]"),
    (lambda g: Utils._get_group_counts_for_num_correlated_attr(entry("score", [[float("nan"), 2]]), g, g, 1, 1),
     ValueError, "The value ranges of the correlated attribute 'score': the bounds of value ranges must be finite numbers"),
    (lambda g: Utils.get_correlated_attr_group_counts("A", [{"values": []}], g, g, 1, 1), KeyError, "'feature'"),
])
def test_bad_arguments_are_refused(frames, call, error, text):
    with pytest.raises(error) as raised:
        call(frames[0])
    assert str(raised.value) == text


def test_counts_accept_any_number(frames, table):
    group, favourable = frames
    counts = Utils.get_correlated_attr_group_counts("A", [entry("region", ["north"])], group, favourable,
                                                    float(len(table)) + 0.9, np.int64(0))
    north = int((table["region"] == "north").sum())
    assert counts["region"][0]["total_count"] == north
    assert counts["region"][0]["row_percent"] == round(north / len(table) * 100, 2)
