"""The categorical-numeric range constraint: learning per frequent category,
checking payloads, and the JSON round trip for every source dtype."""

import json

import numpy as np
import pandas as pd
import pytest

from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType, ConstraintKind, ConstraintName
from service.core.constraints.corbanel import CategoricalNumericRangeConstraint
from service.core.constraints.stelvane import DataConstraint
from service.core.constraints.util import get_numeric_ranges


def learn(frame, source="cat", target="num"):
    source_column = DataColumn(source, ColumnType.CATEGORICAL).compute_stats(frame)
    target_column = DataColumn(target, ColumnType.NUMERIC_CONTINUOUS).compute_stats(frame)
    constraint = CategoricalNumericRangeConstraint()
    constraint.learn_constraints(
        source_column=source_column, target_column=target_column, training_data=frame
    )
    return constraint


def round_trip(constraint):
    loaded = CategoricalNumericRangeConstraint()
    loaded.from_json(json.loads(json.dumps(constraint.to_json())))
    return loaded


def check(constraint, payload):
    payload = payload.assign(scoring_id=[f"r{i}" for i in range(len(payload))])
    result = pd.DataFrame({"scoring_id": payload["scoring_id"]})
    info = constraint.check_violations(payload, result)
    marked = result.columns[1:].tolist() and result[constraint.id].eq(1).tolist()
    return info, marked or [False] * len(payload)


@pytest.fixture
def two_cluster_frame():
    """Category "a" holds values in [0, 10] and [100, 110]; "b" in [50, 60]."""
    rng = np.random.default_rng(3)
    a = np.concatenate([rng.uniform(0, 10, 50), rng.uniform(100, 110, 50), [0, 10, 100, 110]])
    b = np.concatenate([rng.uniform(50, 60, 100), [50, 60]])
    return pd.DataFrame({
        "cat": ["a"] * len(a) + ["b"] * len(b),
        "num": np.concatenate([a, b]),
    })


class TestConstruction:
    def test_fixed_name_kind_and_empty_state(self):
        constraint = CategoricalNumericRangeConstraint()
        assert isinstance(constraint, DataConstraint)
        assert constraint.name is ConstraintName.CAT_NUM_RANGE_CONSTRAINT
        assert constraint.kind is ConstraintKind.TWO_COLUMN
        assert constraint.source_column is None and constraint.target_column is None
        assert constraint.content == {} and constraint.constraint_learned is False


class TestLearning:
    @pytest.mark.parametrize("count, learnt", [(19, False), (20, True)])
    def test_frequent_category_bound_is_two_percent_inclusive(self, count, learnt):
        frame = pd.DataFrame({
            "cat": ["rare"] * count + ["common"] * (1000 - count),
            "num": np.arange(1000, dtype=float),
        })
        constraint = learn(frame)
        assert ("rare" in constraint.content["ranges"]) is learnt
        assert "common" in constraint.content["ranges"]

    def test_bound_counts_rows_with_missing_values(self):
        # 20 of 1,000 rows, although only 990 rows have a category.
        frame = pd.DataFrame({
            "cat": ["rare"] * 20 + [None] * 10 + ["common"] * 970,
            "num": np.arange(1000, dtype=float),
        })
        assert "rare" in learn(frame).content["ranges"]

    def test_content_members_and_columns(self, two_cluster_frame):
        constraint = learn(two_cluster_frame)
        assert constraint.columns == ["cat", "num"]
        assert (constraint.source_column, constraint.target_column) == ("cat", "num")
        assert list(constraint.content) == ["source_column", "target_column", "ranges"]
        assert constraint.content["source_column"] == "cat"
        assert constraint.constraint_learned is True

    def test_ranges_are_the_numeric_ranges_of_each_category(self, two_cluster_frame):
        constraint = learn(two_cluster_frame)
        for category in ("a", "b"):
            values = two_cluster_frame.loc[two_cluster_frame["cat"] == category, "num"]
            assert constraint.content["ranges"][category] == get_numeric_ranges(data=values)
        assert [(r["observed_min"], r["observed_max"]) for r in constraint.content["ranges"]["a"]] == [
            (0.0, 10.0), (100.0, 110.0),
        ]

    def test_categories_follow_value_counts_order(self):
        frame = pd.DataFrame({"cat": ["x"] * 10 + ["y"] * 30 + ["z"] * 20, "num": range(60)})
        assert list(learn(frame).content["ranges"]) == ["y", "z", "x"]

    def test_category_without_target_values_gets_no_entry(self):
        frame = pd.DataFrame({"cat": ["a"] * 50 + ["b"] * 50, "num": [np.nan] * 50 + list(range(50))})
        assert list(learn(frame).content["ranges"]) == ["b"]

    def test_only_category_without_targets_leaves_constraint_unlearnt(self):
        frame = pd.DataFrame({"cat": ["a"] * 50, "num": [np.nan] * 50})
        constraint = learn(frame)
        assert constraint.constraint_learned is False
        assert constraint.content == {"source_column": "cat", "target_column": "num", "ranges": {}}
        assert constraint.columns == ["cat", "num"]

    def test_empty_frame(self):
        frame = pd.DataFrame({"cat": pd.Series([], dtype=object), "num": pd.Series([], dtype=float)})
        constraint = learn(frame)
        assert constraint.constraint_learned is False and constraint.content["ranges"] == {}


class TestChecking:
    def test_inside_one_of_two_ranges_passes_outside_both_violates(self, two_cluster_frame):
        constraint = learn(two_cluster_frame)
        payload = pd.DataFrame({"cat": ["a", "a", "a", "a"], "num": [5.0, 105.0, 50.0, 200.0]})
        info, marked = check(constraint, payload)
        assert marked == [False, False, True, True]
        assert info == constraint.get_violation_info("ZULDD9005E", ["cat", "num"])
        assert info[constraint.id]["message"] == (
            "For the cat feature the value of the num feature is outside of its typical value ranges."
        )

    def test_range_ends_are_inclusive(self, two_cluster_frame):
        constraint = learn(two_cluster_frame)
        payload = pd.DataFrame({"cat": ["a", "a", "b", "b"], "num": [0.0, 110.0, 50.0, 60.0]})
        assert check(constraint, payload) == ({}, [False] * 4)

    def test_two_categories_one_record_both_marked(self, two_cluster_frame):
        constraint = learn(two_cluster_frame)
        payload = pd.DataFrame({"cat": ["a", "b", "b"], "num": [50.0, 5.0, 55.0]})
        info, marked = check(constraint, payload)
        assert list(info) == [constraint.id]
        assert marked == [True, True, False]

    def test_unknown_category_is_never_reported(self, two_cluster_frame):
        constraint = learn(two_cluster_frame)
        payload = pd.DataFrame({"cat": ["zzz"], "num": [1e9]})
        assert check(constraint, payload) == ({}, [False])

    def test_no_violation_leaves_result_unchanged(self, two_cluster_frame):
        constraint = learn(two_cluster_frame)
        payload = pd.DataFrame({"cat": ["a"], "num": [1.0], "scoring_id": [1]})
        result = pd.DataFrame({"scoring_id": [1]})
        assert constraint.check_violations(payload, result) == {}
        assert list(result.columns) == ["scoring_id"]

    def test_marks_every_result_row_with_a_violating_scoring_id(self, two_cluster_frame):
        constraint = learn(two_cluster_frame)
        payload = pd.DataFrame({"cat": ["a", "a"], "num": [50.0, 5.0], "scoring_id": ["x", "y"]})
        result = pd.DataFrame({"scoring_id": ["x", "y", "x", "z"]})
        constraint.check_violations(payload, result)
        assert result[constraint.id].tolist()[0] == 1 and result[constraint.id].tolist()[2] == 1
        assert result[constraint.id].isna().tolist() == [False, True, False, True]

    def test_infinite_target_violates(self, two_cluster_frame):
        constraint = learn(two_cluster_frame)
        _, marked = check(constraint, pd.DataFrame({"cat": ["b", "b"], "num": [np.inf, -np.inf]}))
        assert marked == [True, True]

    def test_missing_scoring_id_fails_with_key_error(self, two_cluster_frame):
        constraint = learn(two_cluster_frame)
        payload = pd.DataFrame({"cat": ["a"], "num": [50.0]})
        with pytest.raises(KeyError):
            constraint.check_violations(payload, pd.DataFrame({"id": [0]}))


# Source columns of every kind, with the payload dtype the check sees after loading.
SOURCE_KINDS = [
    ("int64", [1, 2], [1, 2], "int64"),
    ("float64", [1.5, 2.5], [1.5, 2.5], "float64"),
    ("object", ["p", "q"], ["p", "q"], "object"),
    ("nullable Int64", [1, 2], [1, 2], "Int64"),
    ("nullable Float64", [1.5, 2.5], [1.5, 2.5], "Float64"),
    ("string", ["p", "q"], ["p", "q"], "string"),
    ("categorical", ["p", "q"], ["p", "q"], "category"),
    ("uint8", [1, 2], [1, 2], "uint8"),
]


class TestJsonRoundTrip:
    @pytest.mark.parametrize("label, train_values, payload_values, dtype", SOURCE_KINDS,
                             ids=[kind[0] for kind in SOURCE_KINDS])
    def test_loaded_constraint_finds_the_same_rows(self, label, train_values, payload_values, dtype):
        first, second = train_values
        frame = pd.DataFrame({
            "cat": pd.Series([first] * 50 + [second] * 50).astype(dtype),
            "num": list(np.linspace(0, 10, 50)) + list(np.linspace(100, 110, 50)),
        })
        constraint = learn(frame)
        loaded = round_trip(constraint)
        assert loaded.id == constraint.id and loaded.constraint_learned is True
        assert all(isinstance(key, str) for key in loaded.content["ranges"])
        payload = pd.DataFrame({
            "cat": pd.Series([first, first, second, second]).astype(dtype),
            "num": [5.0, 105.0, 105.0, 5.0],
        })
        expected = [False, True, False, True]
        assert check(constraint, payload)[1] == expected
        info, marked = check(loaded, payload)
        assert marked == expected
        assert list(info) == [constraint.id]

    def test_to_json_members(self, two_cluster_frame):
        constraint = learn(two_cluster_frame)
        document = constraint.to_json()
        assert list(document) == ["name", "id", "kind", "columns", "content"]
        assert document["name"] == "catnum_range_constraint"
        assert document["kind"] == "two_column"
        assert document["columns"] == ["cat", "num"]
        assert document["content"] is constraint.content

    def test_fractional_text_key_against_integer_column_fails(self):
        constraint = CategoricalNumericRangeConstraint()
        constraint.from_json({
            "id": "i", "kind": "two_column", "columns": ["cat", "num"],
            "content": {"source_column": "cat", "target_column": "num",
                        "ranges": {"1.5": [{"min": 0, "max": 1}]}},
        })
        payload = pd.DataFrame({"cat": [1], "num": [5.0], "scoring_id": [1]})
        with pytest.raises(ValueError, match="invalid literal for int"):
            constraint.check_violations(payload, pd.DataFrame({"scoring_id": [1]}))

    def test_text_keys_match_the_text_and_the_number_json_wrote_them_from(self):
        constraint = CategoricalNumericRangeConstraint()
        constraint.from_json({
            "id": "i", "kind": "two_column", "columns": ["cat", "num"],
            "content": {"source_column": "cat", "target_column": "num",
                        "ranges": {"1": [{"min": 0, "max": 1}]}},
        })
        payload = pd.DataFrame({"cat": [1, "1", "01", 2], "num": [5.0] * 4}, dtype=object)
        assert check(constraint, payload)[1] == [True, True, False, False]

    @pytest.mark.parametrize("content, error", [
        (None, TypeError),
        ({"source_column": "cat", "target_column": "num"}, KeyError),
        ({"source_column": "cat", "target_column": "num", "ranges": {"a": [{"min": 0}]}}, KeyError),
        ({"source_column": "cat", "target_column": "num", "ranges": {"a": [["0", "1"]]}}, TypeError),
        ({"source_column": "cat", "target_column": "num", "ranges": {"a": [{"min": "x", "max": 1}]}}, TypeError),
        ({"source_column": "cat", "target_column": "num", "ranges": {"a": 5}}, TypeError),
        ({"source_column": "cat", "target_column": "num", "ranges": [1, 2]}, TypeError),
    ])
    def test_malformed_documents_raise_python_errors(self, content, error):
        constraint = CategoricalNumericRangeConstraint()
        payload = pd.DataFrame({"cat": ["a"], "num": [5.0], "scoring_id": [1]})
        with pytest.raises(error):
            constraint.from_json({"id": "i", "kind": "two_column", "columns": ["cat", "num"],
                                  "content": content})
            constraint.check_violations(payload, pd.DataFrame({"scoring_id": [1]}))
