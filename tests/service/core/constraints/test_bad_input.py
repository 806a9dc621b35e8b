"""Bad input never crashes the process: malformed JSON objects, wrong
argument types, empty and all-missing columns give Python exceptions or
well-defined results."""

import math

import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType
from service.core.constraints.corbanel import CategoricalNumericRangeConstraint
from service.core.constraints.lumivar import NumericDistributionConstraint
from service.core.constraints.stelvane import DataConstraint

JSON_SCALARS = st.one_of(
    st.none(), st.booleans(), st.integers(min_value=-(2**70), max_value=2**70),
    st.floats(allow_nan=True, allow_infinity=True), st.text(max_size=20),
)
JSON_VALUES = st.recursive(
    JSON_SCALARS,
    lambda inner: st.lists(inner, max_size=4) | st.dictionaries(st.text(max_size=8), inner, max_size=4),
    max_leaves=20,
)
RANGE = st.fixed_dictionaries({"min": JSON_VALUES, "max": JSON_VALUES})
CONTENT = st.one_of(
    JSON_VALUES,
    st.fixed_dictionaries({
        "source_column": st.sampled_from(["cat", "num", "absent", None]),
        "target_column": st.sampled_from(["cat", "num", "absent", None]),
        "ranges": st.one_of(JSON_VALUES, st.dictionaries(JSON_SCALARS.filter(lambda k: k == k),
                                                         st.lists(st.one_of(RANGE, JSON_VALUES), max_size=3),
                                                         max_size=4)),
    }),
    st.fixed_dictionaries({"distribution": st.one_of(
        JSON_VALUES,
        st.fixed_dictionaries({
            "name": st.sampled_from(["normal", "lognormal", "exponential", "uniform", "gamma", "x"]),
            "parameters": st.dictionaries(st.sampled_from(["mean", "std", "mu", "sigma", "loc", "scale",
                                                           "low", "high", "shape"]), JSON_SCALARS),
            "tail_probability": JSON_SCALARS,
        }),
    )}),
)
DOCUMENT = st.fixed_dictionaries({
    "id": JSON_VALUES,
    "kind": st.one_of(st.sampled_from(["single_column", "two_column"]), JSON_VALUES),
    "columns": st.one_of(st.sampled_from([["cat", "num"], ["num"], ["cat"]]), JSON_VALUES),
    "content": CONTENT,
})

PAYLOAD = pd.DataFrame({
    "cat": ["a", "b", None, "1"],
    "num": [1.0, np.inf, np.nan, -5.0],
    "scoring_id": [1, 2, 3, 4],
})


@pytest.mark.parametrize("constraint_type", [CategoricalNumericRangeConstraint, NumericDistributionConstraint])
@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(document=st.one_of(DOCUMENT, JSON_VALUES))
def test_loading_and_checking_any_document(constraint_type, document):
    constraint = constraint_type()
    try:
        constraint.from_json(document)
        result = pd.DataFrame({"scoring_id": PAYLOAD["scoring_id"]})
        info = constraint.check_violations(PAYLOAD, result)
    except Exception:  # any Python exception is an acceptable answer to a malformed document
        return
    assert isinstance(info, dict)


class TestWrongArguments:
    @pytest.mark.parametrize("column, frame, error", [
        (None, pd.DataFrame({"x": [1.0]}), AttributeError),
        (DataColumn("x", ColumnType.NUMERIC_CONTINUOUS), None, TypeError),
        (DataColumn("x", ColumnType.NUMERIC_CONTINUOUS), pd.DataFrame({"y": [1.0]}), KeyError),
        (DataColumn("x", ColumnType.NUMERIC_CONTINUOUS), pd.DataFrame({"x": ["a", "b"]}), Exception),
    ])
    def test_numeric_distribution_learning(self, column, frame, error):
        with pytest.raises(error):
            NumericDistributionConstraint().learn_constraints(column, frame)

    def test_categorical_numeric_range_learning_without_statistics(self):
        frame = pd.DataFrame({"cat": ["a"], "num": [1.0]})
        source = DataColumn("cat", ColumnType.CATEGORICAL)  # compute_stats not called
        target = DataColumn("num", ColumnType.NUMERIC_CONTINUOUS)
        with pytest.raises(AttributeError):
            CategoricalNumericRangeConstraint().learn_constraints(
                source_column=source, target_column=target, training_data=frame)

    def test_text_target_column_fails_with_a_clear_error(self):
        frame = pd.DataFrame({"cat": ["a"] * 10, "num": ["x"] * 10})
        source = DataColumn("cat", ColumnType.CATEGORICAL).compute_stats(frame)
        target = DataColumn("num", ColumnType.NUMERIC_CONTINUOUS)
        with pytest.raises(ValueError, match="could not convert"):
            CategoricalNumericRangeConstraint().learn_constraints(
                source_column=source, target_column=target, training_data=frame)

    @pytest.mark.parametrize("payload", [None, "frame", [1, 2]])
    def test_check_needs_a_frame(self, payload):
        constraint = NumericDistributionConstraint()
        constraint.columns = ["num"]
        with pytest.raises(AttributeError):
            constraint.check_violations(payload, pd.DataFrame())

    def test_huge_and_empty_text_categories(self):
        frame = pd.DataFrame({"cat": ["", "x" * 1_000_000] * 50, "num": np.arange(100.0)})
        source = DataColumn("cat", ColumnType.CATEGORICAL).compute_stats(frame)
        target = DataColumn("num", ColumnType.NUMERIC_CONTINUOUS).compute_stats(frame)
        constraint = CategoricalNumericRangeConstraint()
        constraint.learn_constraints(source_column=source, target_column=target, training_data=frame)
        assert set(constraint.content["ranges"]) == {"", "x" * 1_000_000}


def test_all_missing_columns_learn_nothing_and_check_nothing():
    frame = pd.DataFrame({"cat": [None] * 20, "num": [math.nan] * 20})
    source = DataColumn("cat", ColumnType.CATEGORICAL).compute_stats(frame)
    target = DataColumn("num", ColumnType.NUMERIC_CONTINUOUS).compute_stats(frame)
    ranges = CategoricalNumericRangeConstraint()
    ranges.learn_constraints(source_column=source, target_column=target, training_data=frame)
    distribution = NumericDistributionConstraint()
    distribution.learn_constraints(target, frame)
    for constraint in (ranges, distribution):
        assert constraint.constraint_learned is False
        result = pd.DataFrame({"scoring_id": range(20)})
        assert constraint.check_violations(frame.assign(scoring_id=range(20)), result) == {}


def test_base_constraint_rejects_nothing_it_stores():
    constraint = DataConstraint()
    constraint.from_json({"id": 5, "kind": "single_column", "columns": "not-a-list", "content": 3})
    assert (constraint.id, constraint.columns, constraint.content) == (5, "not-a-list", 3)
