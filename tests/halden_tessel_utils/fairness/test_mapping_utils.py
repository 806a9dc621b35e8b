"""MappingUtils: the values of correlated attributes inside each majority and
minority group, checked against the same counts made with pandas."""

import logging

import numpy as np
import pandas as pd
import pytest
from indirect_bias_frames import MODULE_LOGGER, JobCounter, messages

from halden_tessel_utils.fairness.batch.utils.indirect_bias.brenthaw import MappingUtils

ROWS = 3000


@pytest.fixture(scope="module")
def table():
    rng = np.random.default_rng(5)
    region = np.array(["r{:02d}".format(i) for i in range(15)])
    weights = np.arange(15, 0, -1) / np.arange(15, 0, -1).sum()
    frame = pd.DataFrame({
        "race": rng.choice(["A", "B", "C"], ROWS, p=[0.6, 0.3, 0.1]),
        "citizen": rng.random(ROWS) < 0.7,
        "age": rng.integers(0, 100, ROWS),
        "region": rng.choice(region, ROWS, p=weights),
        "height": rng.normal(170, 10, ROWS),
    })
    frame.loc[frame.sample(frac=0.05, random_state=1).index, "height"] = np.nan
    return frame


@pytest.fixture(scope="module")
def frame(spark, table):
    return spark.createDataFrame(table)


def expected_categorical(group, attribute):
    shares = (group[attribute].value_counts(sort=False) / len(group)).round(4)
    shares = shares.sort_values(ascending=False, kind="stable").head(10)
    return {value: weight for value, weight in shares.items() if weight > 0}


def assert_numerical_bins(values, group, attribute):
    present = group[attribute].dropna()
    assert 1 <= len(values) <= 10
    counts = []
    for item in values:
        low, high = item["feature_value"]
        count = int(present.between(low, high).sum())
        counts.append(count)
        assert item["relative_weight"] == round(count / len(present), 4)
    assert sum(counts) == len(present)           # the bins cover every present value once
    assert counts == sorted(counts, reverse=True)  # largest bin first


def test_majority_and_minority_of_a_text_attribute(frame, table, caplog):
    caplog.set_level("INFO")
    majority, minority = MappingUtils.find_correlated_maj_min(
        frame, {"feature": "race", "majority": ["A"], "minority": ["B", "C"]}, ["region", "height"])

    assert [entry["feature_value"] for entry in majority] == ["A"]
    assert [entry["feature_value"] for entry in minority] == ["B", "C"]
    for entry in majority + minority:
        group = table[table["race"] == entry["feature_value"]]
        assert list(entry) == ["feature_value", "correlations"]
        region, height = entry["correlations"]
        assert [region["feature"], height["feature"]] == ["region", "height"]
        assert list(region) == ["feature", "values"]
        # 15 regions: the 10 most frequent, with their shares.
        assert {v["feature_value"]: v["relative_weight"] for v in region["values"]} == expected_categorical(group, "region")
        assert [v["relative_weight"] for v in region["values"]] == sorted(
            (v["relative_weight"] for v in region["values"]), reverse=True)
        assert_numerical_bins(height["values"], group, "height")
    root = [r.getMessage() for r in caplog.records if r.name == "root"]
    assert root == ["Started finding correlated majority/minority for the protected attribute race"]
    assert messages(caplog)[-1].startswith(
        "Time taken to find correlated majority/minority for the protected attribute race is ")


@pytest.mark.parametrize("details, group_filter", [
    # A boolean attribute is filtered as a category, with "==".
    ({"feature": "citizen", "majority": [True], "minority": [False]}, lambda t, g: t["citizen"] == g),
    # A numeric attribute is filtered by range, both ends included.
    ({"feature": "age", "majority": [[25, 60]], "minority": [[0, 24], [61, 99]]},
     lambda t, g: t["age"].between(g[0], g[1])),
])
def test_groups_of_boolean_and_numeric_attributes(frame, table, details, group_filter):
    majority, minority = MappingUtils.find_correlated_maj_min(frame, details, ["region", "height"])
    for entry, group_value in zip(majority + minority, details["majority"] + details["minority"]):
        assert entry["feature_value"] == group_value
        group = table[group_filter(table, group_value)]
        region, height = entry["correlations"]
        assert {v["feature_value"]: v["relative_weight"] for v in region["values"]} == expected_categorical(group, "region")
        assert_numerical_bins(height["values"], group, "height")


def test_an_empty_group_has_empty_values(frame):
    majority, minority = MappingUtils.find_correlated_maj_min(
        frame, {"feature": "race", "majority": ["nobody"], "minority": []}, ["region", "height"])
    assert majority == [{"feature_value": "nobody", "correlations": [
        {"feature": "region", "values": []}, {"feature": "height", "values": []}]}]
    assert minority == []


def test_a_group_without_numeric_values_has_no_bins(spark):
    frame = spark.createDataFrame(pd.DataFrame({"g": ["x", "x", "y"], "v": [np.nan, np.nan, 1.0]}))
    assert MappingUtils.get_mapping_for_numerical_corr_attr(frame.filter("g = 'x'"), "v") == []


def test_a_rare_value_rounding_to_zero_is_dropped(spark):
    values = ["common"] * 20_001 + ["rare"]  # 1 in 20,002 rounds to 0.0
    frame = spark.createDataFrame(pd.DataFrame({"v": values}))
    assert MappingUtils.get_mapping_for_categorical_corr_attr(frame, "v") == [
        {"feature_value": "common", "relative_weight": 1.0}]


def test_one_aggregation_per_group_and_categorical_attribute(spark, frame):
    with JobCounter(spark, "one-aggregation") as one:  # with adaptive execution: more than one job
        frame.filter(frame["race"] == "A").groupBy("region").count().collect()
    with JobCounter(spark, "categorical-mapping") as counter:
        MappingUtils.find_maj_min_mapping(frame, "race", ["A", "B"], ["region"], ["race", "region"])
    assert counter.jobs == 2 * one.jobs


def test_a_subclass_replaces_one_step(frame):
    class Labelled(MappingUtils):
        @classmethod
        def get_mapping_for_categorical_corr_attr(cls, spark_df, correlated_attribute):
            return cls.get_formatted_correlation_values({"any": 1.0})

    mapping = Labelled.find_maj_min_mapping(frame, "race", ["A"], ["region"], ["race", "region"])
    assert mapping[0]["correlations"] == [{"feature": "region", "values": [{"feature_value": "any", "relative_weight": 1.0}]}]


def test_formatted_values_keep_the_mapping_order():
    assert MappingUtils.get_formatted_correlation_values({"b": 0.5, "a": 0.25}) == [
        {"feature_value": "b", "relative_weight": 0.5}, {"feature_value": "a", "relative_weight": 0.25}]


def incorrect(name, expected, got):
    return "Argument '{}' has incorrect type (expected {}, got {})".format(name, expected, got)


@pytest.mark.parametrize("call, text", [
    # Details without "minority": None reaches the group mapping.
    (lambda f: MappingUtils.find_correlated_maj_min(f, {"feature": "race", "majority": []}, ["region"]),
     incorrect("maj_min", "list", "NoneType")),
    (lambda f: MappingUtils.find_correlated_maj_min(f, [], ["region"]),
     incorrect("protected_attribute_details", "dict", "list")),
    (lambda f: MappingUtils.find_maj_min_mapping(f, "race", [], "region", []),
     incorrect("correlated_attributes", "list", "str")),
    (lambda f: MappingUtils.get_mapping_for_categorical_corr_attr(f, 3), incorrect("correlated_attribute", "str", "int")),
    (lambda f: MappingUtils.get_formatted_correlation_values([]), incorrect("correlation_info", "dict", "list")),
])
def test_argument_types_are_checked(frame, call, text):
    with pytest.raises(TypeError) as raised:
        call(frame)
    assert str(raised.value) == text
