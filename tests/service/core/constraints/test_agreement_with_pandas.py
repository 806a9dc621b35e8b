"""Each engine kernel against the pandas expression it replaces, on random
frames with missing values, infinities, empty frames and columns of every kind."""

import pickle

import numpy as np
import pandas as pd
import pytest

import pandas_reference as reference
from service.core.constraints import _kernels, util
from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType
from service.core.constraints.corbanel import CategoricalNumericRangeConstraint
from service.core.constraints.lumivar import NumericDistributionConstraint

SEEDS = range(8)


def random_numbers(rng, n, missing=0.1, infinite=0.02):
    values = rng.normal(0, 10, n) * rng.choice([1, 1, 1, 100], n)
    values[rng.random(n) < missing] = np.nan
    values[rng.random(n) < infinite / 2] = np.inf
    values[rng.random(n) < infinite / 2] = -np.inf
    return values


def random_source(rng, n, kind):
    """A categorical source column of the given kind with missing values."""
    codes = rng.integers(0, 6, n)
    if kind == "int":
        return pd.Series(codes * 3 - 5, dtype="int64")
    if kind == "float":
        return pd.Series(np.where(rng.random(n) < 0.1, np.nan, codes * 0.5))
    if kind == "bool":
        return pd.Series(codes % 2 == 0)
    if kind == "text":
        return pd.Series(np.array(["north", "south", "", "é", "x" * 300, "west"], dtype=object)[codes]).where(
            rng.random(n) > 0.1, None)
    if kind == "nullable":
        return pd.Series(codes, dtype="Int64").mask(rng.random(n) < 0.1)
    raise AssertionError(kind)


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("n", [0, 1, 7, 500])
def test_quantiles_and_summary(seed, n):
    rng = np.random.default_rng(seed)
    values = random_numbers(rng, n, infinite=0)  # numpy turns q=0 of [5, inf] into NaN
    series = pd.Series(values)
    qs = [0, 0.01, 0.25, 0.5, 0.75, 0.99, 1]
    np.testing.assert_allclose(_kernels.quantiles(values, qs), series.quantile(qs).to_numpy(), rtol=1e-12)
    summary = _kernels.summarize(values)
    assert summary["count"] == series.count() and summary["missing"] == series.isna().sum()
    assert summary["zeros"] == (series == 0).sum()
    np.testing.assert_allclose(
        [summary[k] for k in ("min", "max", "mean", "std")],
        [series.min(), series.max(), series.mean(), series.std()], rtol=1e-9)


@pytest.mark.parametrize("seed", SEEDS)
def test_interval_marks_are_the_complement_of_between(seed):
    rng = np.random.default_rng(seed)
    values = random_numbers(rng, 300)
    lower, upper = sorted(rng.normal(0, 10, 2))
    series = pd.Series(values)
    expected = ~series.between(lower, upper) & series.notna()
    assert _kernels.mark_outside(values, lower, upper).tolist() == expected.tolist()


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("n", [0, 1, 2, 50, 400])
def test_dense_ranges(seed, n):
    rng = np.random.default_rng(seed)
    values = np.concatenate([rng.normal(0, 1, n // 2), rng.normal(50, 1, n - n // 2)])
    values[rng.random(n) < 0.1] = np.nan
    assert util.get_numeric_ranges(pd.Series(values)) == reference.dense_ranges(values)


def result_frame(payload):
    return pd.DataFrame({"scoring_id": payload["scoring_id"]})


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("kind", ["int", "float", "bool", "text", "nullable"])
def test_categorical_numeric_ranges(seed, kind):
    import json

    rng = np.random.default_rng(seed)
    training = pd.DataFrame({"src": random_source(rng, 400, kind), "num": random_numbers(rng, 400, infinite=0)})
    source = DataColumn("src", ColumnType.CATEGORICAL).compute_stats(training)
    target = DataColumn("num", ColumnType.NUMERIC_CONTINUOUS).compute_stats(training)
    constraint = CategoricalNumericRangeConstraint()
    constraint.learn_constraints(source_column=source, target_column=target, training_data=training)
    expected_ranges = reference.learn_categorical_numeric_ranges(training, "src", "num", source.value_counts)
    assert constraint.content["ranges"] == expected_ranges

    payload = pd.DataFrame({"src": random_source(rng, 300, kind), "num": random_numbers(rng, 300) * 3})
    payload["scoring_id"] = np.arange(300) % 250  # repeated ids mark every result row that holds them
    for checked in (constraint, loaded(constraint)):
        ours, theirs = result_frame(payload), result_frame(payload)
        info = checked.check_violations(payload, ours)
        assert info == reference.check_categorical_numeric_range(checked, payload, theirs)
        pd.testing.assert_frame_equal(ours, theirs)


def loaded(constraint):
    import json

    copy = CategoricalNumericRangeConstraint()
    copy.from_json(json.loads(json.dumps(constraint.to_json())))
    return copy


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("n", [1, 300])
def test_numeric_distribution_check(seed, n):
    rng = np.random.default_rng(seed)
    training = pd.DataFrame({"x": rng.gamma(2, 3, 1000)})
    column = DataColumn("x", ColumnType.NUMERIC_CONTINUOUS).compute_stats(training)
    constraint = NumericDistributionConstraint()
    constraint.learn_constraints(column, training)
    payload = pd.DataFrame({"x": random_numbers(rng, n) + 10, "scoring_id": rng.permutation(n)})
    ours, theirs = result_frame(payload), result_frame(payload)
    assert constraint.check_violations(payload, ours) == reference.check_numeric_distribution(
        constraint, payload, theirs)
    pd.testing.assert_frame_equal(ours, theirs)


SCORING_IDS = {
    "unique text": [f"tx-{i:04d}" for i in range(8)],
    "repeated text": ["a", "b", "a", "c", "b", "a", "d", "c"],
    "text with None and NaN": ["a", None, np.nan, "a", None, float("nan"), "b", np.nan],
    "equal numbers of several types": [1, 1.0, True, "1", 2, 2.0, 3, "x"],
    "tuples": [(1, "a"), (1, "a"), (2, "b"), (np.nan,), (np.nan,), (1,), (2, "b"), ("a",)],
    "complex numbers": [complex(np.nan, 1), 1j, complex(np.nan, 1), 2j, 1j, complex(1, np.nan), 3j, 2j],
    "unhashable": [[1], [1], [2], [3], [1], [2], [4], [5]],
    "repeated integers": [5, 3, 5, 1, 3, 9, 9, 2],
    "floats": [0.5, np.nan, 0.5, 1.5, np.nan, 2.5, -0.0, 0.0],
}


# The result frame's ids: the payload's own objects row for row, or equal
# objects of its own (unpickled copies, in another order).
RESULT_IDS = {
    "payload's objects": lambda ids: ids.copy(),
    "equal objects reversed": lambda ids: pd.Series(pickle.loads(pickle.dumps(ids.tolist()[::-1])), dtype=ids.dtype),
}


@pytest.mark.parametrize("result_ids", RESULT_IDS.values(), ids=RESULT_IDS.keys())
@pytest.mark.parametrize("ids", SCORING_IDS.values(), ids=SCORING_IDS.keys())
@pytest.mark.parametrize("marked", [[0], [1, 2], [0, 3, 6], list(range(8)), []])
def test_violating_rows_are_matched_by_id_as_isin_does(ids, marked, result_ids):
    """Rows are marked in the result frame by their scoring id: every result
    row whose id is among the ids of the payload's violating rows."""
    constraint = NumericDistributionConstraint()
    constraint.from_json({"id": "c", "kind": "single_column", "columns": ["x"],
                          "content": {"distribution": {"lower": 0.0, "upper": 1.0}}})
    x = np.where(np.isin(np.arange(8), marked), 5.0, 0.5)
    payload = pd.DataFrame({"x": x, "scoring_id": pd.Series(ids, dtype=object if not
                                                            isinstance(ids[0], (int, float)) else None)})
    result = pd.DataFrame({"scoring_id": result_ids(payload["scoring_id"])})
    expected = result.copy()
    constraint.check_violations(payload, result)
    violating = payload["scoring_id"][x > 1.0]
    if len(violating):
        expected.loc[expected["scoring_id"].isin(violating), "c"] = 1
    pd.testing.assert_frame_equal(result, expected)
