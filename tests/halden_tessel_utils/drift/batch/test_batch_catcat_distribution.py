import collections
import json

import pandas as pd
import pytest
from batch_support import categorical_column

from halden_tessel_utils.drift.batch.constraints.kestiva import CatCatDistributionConstraint
from halden_tessel_utils.drift.batch.util.constants import ConstraintKind, ConstraintName


def pairs_frame(spark, pairs):
    """A Spark frame of (s, t) rows: ``pairs`` maps a (source, target) pair to its rows."""
    rows = [pair for pair, n in pairs.items() for _ in range(n)]
    return spark.createDataFrame(pd.DataFrame(rows, columns=["s", "t"], dtype=object))


def learn(spark, source_counts, target_counts, pairs, total_rows=1000):
    constraint = CatCatDistributionConstraint()
    constraint.learn_constraints(
        categorical_column("s", source_counts), categorical_column("t", target_counts), pairs_frame(spark, pairs), total_rows
    )
    return constraint


def test_independent_columns_have_no_rare_combination(spark):
    # E(a, x) = trunc(0.5 x 0.1 x 1000 x 0.1) = 5 is a candidate, but a-x occurred 50 times.
    pairs = {("a", "x"): 50, ("a", "y"): 50, ("a", "z"): 400, ("b", "x"): 50, ("b", "y"): 50, ("b", "z"): 400}
    constraint = learn(spark, {"a": 500, "b": 500}, {"x": 100, "y": 100, "z": 800}, pairs)
    assert constraint.content == {"source_column": "s", "target_column": "t"}
    assert constraint.constraint_learned is False
    assert constraint.columns == ["s", "t"] and constraint.id is not None


@pytest.mark.parametrize(
    "target_counts, pairs, rare",
    [
        # E = 3 (never seen: rare), 20 and 2 (not candidates: both bounds strict).
        ({"x": 60, "y": 400, "w": 41}, {("b", "q"): 1}, ["x"]),
        # E = 4 for both; seen 4 times is not rare, seen 3 times is.
        ({"x": 80, "y": 80}, {("a", "x"): 4, ("a", "y"): 3}, ["y"]),
        # Rows with a null in either column count towards no combination.
        ({"x": 80}, {("a", "x"): 3, ("a", None): 5, (None, "x"): 5}, ["x"]),
        # A target value that never occurs with any source, and a source value
        # that occurs only with null targets, count 0 times (no KeyError).
        ({"x": 80, "w": 80}, {("a", None): 10, ("b", "x"): 10}, ["x", "w"]),
    ],
)
def test_rare_combinations_of_one_source_value(spark, target_counts, pairs, rare):
    constraint = learn(spark, {"a": 500, "b": 1}, target_counts, pairs)
    assert constraint.content["rare_combinations"] == [{"source_value": "a", "target_values": rare}]
    assert constraint.constraint_learned is True


def test_records_follow_the_order_of_the_counts(spark):
    constraint = learn(spark, {"b": 500, "a": 500, 7: 500}, {"y": 90, "x": 90}, {("a", "x"): 10, ("a", "y"): 10}, total_rows=1500)
    assert constraint.content["rare_combinations"] == [
        {"source_value": "b", "target_values": ["y", "x"]},
        {"source_value": 7, "target_values": ["y", "x"]},
    ]
    doc = constraint.to_json()
    assert list(doc) == ["name", "id", "kind", "columns", "content"]
    assert doc["name"] == "catcat_distribution_constraint" and doc["kind"] == "two_column"
    assert doc["content"] is constraint.content
    assert constraint.name is ConstraintName.CAT_CAT_DISTRIBUTION_CONSTRAINT and constraint.kind is ConstraintKind.TWO_COLUMN


def test_the_proportion_threshold_is_read_when_learning(spark, monkeypatch):
    from halden_tessel_utils.drift.batch.util import constants

    monkeypatch.setattr(constants, "CATEGORY_PROPORTION_THRESHOLD", 0.05)  # E(a, x) = 3 -> 1
    constraint = learn(spark, {"a": 500}, {"x": 60}, {("b", "q"): 1})
    assert "rare_combinations" not in constraint.content


def loaded(records, constraint_id="cc"):
    constraint = CatCatDistributionConstraint()
    content = {"source_column": "s", "target_column": "t", "rare_combinations": records}
    constraint.from_json({"name": "catcat_distribution_constraint", "id": constraint_id, "kind": "two_column", "columns": ["s", "t"], "content": content})
    return constraint


def test_check_marks_rows_with_a_rare_combination():
    # The second record repeats source a: a row matching both is marked once.
    constraint = loaded([{"source_value": "a", "target_values": ["x"]}, {"source_value": "a", "target_values": ["x", "y"]}, {"source_value": 3, "target_values": ["z"]}])
    assert constraint.source_column == "s" and constraint.target_column == "t"
    assert constraint.rare_combinations == constraint.content["rare_combinations"]
    payload = pd.DataFrame({"s": ["a", "a", "a", "b", None, 3, "3"], "t": ["x", "y", "z", "x", "x", "z", "z"]})
    marks, info = constraint.check_violations(payload)
    assert marks.tolist() == [True, True, False, False, False, True, False]
    assert info["cc"]["code"] == "ZULDD9001E"
    assert info["cc"]["message"] == "The values of the s and t features rarely occur together."
    again = CatCatDistributionConstraint()
    again.from_json(json.loads(json.dumps(constraint.to_json())))
    assert again.check_violations(payload)[0].tolist() == marks.tolist()


def test_numeric_columns_compare_numerically():
    constraint = loaded([{"source_value": 1, "target_values": [2.0]}, {"source_value": "1", "target_values": ["2"]}])
    payload = pd.DataFrame({"s": [1, 1, 2], "t": [2.0, 2.5, 2.0]})
    assert constraint.check_violations(payload)[0].tolist() == [True, False, False]


def test_check_of_a_constraint_without_rare_combinations_raises():
    constraint = CatCatDistributionConstraint()
    constraint.from_json({"id": "cc", "columns": ["s", "t"], "content": {"source_column": "s", "target_column": "t"}})
    with pytest.raises(KeyError, match="rare_combinations"):
        constraint.check_violations(pd.DataFrame({"s": ["a"], "t": ["x"]}))
    with pytest.raises(KeyError, match="the payload has no column 't'"):
        loaded([]).check_violations(pd.DataFrame({"s": ["a"]}))


def test_from_json_takes_only_a_plain_dict():
    doc = {"id": "cc", "columns": ["s", "t"], "content": {}}
    for wrong in (collections.OrderedDict(doc), [doc], None):
        with pytest.raises(TypeError, match=r"Argument 'json_obj' has incorrect type \(expected dict, got"):
            CatCatDistributionConstraint().from_json(wrong)
    with pytest.raises(TypeError, match='"content" must be a dict'):
        CatCatDistributionConstraint().from_json({"id": "cc", "columns": ["s", "t"], "content": []})


def test_learning_refuses_bad_totals_and_missing_counts(spark):
    frame = pairs_frame(spark, {("a", "x"): 1})
    s, t = categorical_column("s", {"a": 1}), categorical_column("t", {"x": 1})
    with pytest.raises(ValueError, match="total_rows must be positive"):
        CatCatDistributionConstraint().learn_constraints(s, t, frame, 0)
    with pytest.raises(TypeError, match="total_rows"):
        CatCatDistributionConstraint().learn_constraints(s, t, frame, 10.5)
    t.value_counts = None
    with pytest.raises(ValueError, match="value_counts"):
        CatCatDistributionConstraint().learn_constraints(s, t, frame, 10)
    with pytest.raises(TypeError):
        CatCatDistributionConstraint().learn_constraints(s, t, frame)
