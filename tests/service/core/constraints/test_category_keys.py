"""Category keys match payload values as `series == key` reads them, for
every column dtype, and keep doing so after the constraint passed through
JSON (where mapping keys become text)."""

import json

import numpy as np
import pandas as pd
import pytest

from service.core.constraints.categorical_distribution_constraint import CategoricalDistributionConstraint
from service.core.constraints.catnum_distribution_constraint import CategoricalNumericDistributionConstraint
from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType
from service.core.constraints.corbanel import CategoricalNumericRangeConstraint
from service.core.constraints.kestiva import CatCatDistributionConstraint


def marks(constraint, payload):
    """The rows check_violations marks, as booleans."""
    payload = payload.assign(scoring_id=[f"r{i}" for i in range(len(payload))])
    result = pd.DataFrame({"scoring_id": payload["scoring_id"]})
    constraint.check_violations(payload, result)
    if constraint.id not in result:
        return [False] * len(payload)
    return result[constraint.id].eq(1).tolist()


def through_json(constraint):
    copy = type(constraint)()
    copy.from_json(json.loads(json.dumps(constraint.to_json())))
    return copy


def loaded(cls, columns, content):
    constraint = cls()
    constraint.from_json({"name": "x", "id": "c", "kind": "two_column" if len(columns) == 2 else "single_column",
                          "columns": columns, "content": content})
    return constraint


def unseen(categories, values):
    """What the categorical distribution check marks for these values."""
    constraint = loaded(CategoricalDistributionConstraint, ["v"],
                        {"categories": categories, "counts": [1] * len(categories)})
    return marks(constraint, pd.DataFrame({"v": values}))


def pandas_unseen(categories, values):
    equal = [values == key for key in categories]
    return (~np.logical_or.reduce(equal)).tolist() if equal else [True] * len(values)


# ---- learnt keys survive JSON ------------------------------------------------

SOURCES = {
    "boolean": [True, False],
    "integer": [1, 2],
    "float": [0.5, 1.5],
    "text": ["north", "south"],
    "integers in an object column": pd.Series([1, 2], dtype=object),
    "integers in a categorical column": pd.Series([1, 2], dtype="category"),
}


def training_frame(source_values):
    """Source value 0 has targets near 0, value 1 near 100; both very common.
    The pairing of the first value with "q" occurs once in 2,000 rows, and
    the second with "p" never: both rare."""
    rng = np.random.default_rng(5)
    first, second = list(source_values)
    source = pd.Series([first] * 1000 + [second] * 1000, dtype=getattr(source_values, "dtype", None))
    pairs = pd.Series(["p"] * 999 + ["q"] * 1 + ["q"] * 1000)
    return pd.DataFrame({"src": source, "num": np.concatenate([rng.normal(0, 1, 1000), rng.normal(100, 1, 1000)]),
                         "other": pairs})


def learnt(cls, frame):
    source = DataColumn("src", ColumnType.CATEGORICAL).compute_stats(frame)
    if cls is CategoricalDistributionConstraint:
        constraint = cls()
        constraint.learn_constraints(source, frame)
        return constraint
    target_name, target_type = ("other", ColumnType.CATEGORICAL) if cls is CatCatDistributionConstraint \
        else ("num", ColumnType.NUMERIC_CONTINUOUS)
    target = DataColumn(target_name, target_type).compute_stats(frame)
    constraint = cls()
    constraint.learn_constraints(source_column=source, target_column=target, training_data=frame)
    return constraint


@pytest.mark.parametrize("kind", SOURCES)
@pytest.mark.parametrize("cls", [CategoricalNumericRangeConstraint, CategoricalNumericDistributionConstraint,
                                 CategoricalDistributionConstraint, CatCatDistributionConstraint])
def test_a_constraint_checks_the_same_after_json(cls, kind):
    frame = training_frame(SOURCES[kind])
    constraint = learnt(cls, frame)
    assert constraint.constraint_learned
    first, second = list(SOURCES[kind])
    # The first two rows cross the targets (range and distribution types)
    # and hold the rare combinations (pair type); every value was seen.
    payload = pd.DataFrame({
        "src": pd.Series([first, second, first, second], dtype=frame["src"].dtype),
        "num": [100.0, 0.0, 0.0, 100.0],
        "other": ["q", "p", "p", "q"],
    })
    expected = marks(constraint, payload)
    assert expected == ([False] * 4 if cls is CategoricalDistributionConstraint else [True, True, False, False])
    assert marks(through_json(constraint), payload) == expected


@pytest.mark.parametrize("stored, payload_values, expected", [
    # documents as JSON writes them, before and after this change alike
    ({"true": [{"min": 0, "max": 1}]}, [True, True, False], [True, True, False]),
    ({"false": [{"min": 0, "max": 1}]}, [False, True], [True, False]),
    ({"1": [{"min": 0, "max": 1}]}, pd.Series([1, 2], dtype=object), [True, False]),
    ({"1": [{"min": 0, "max": 1}]}, pd.Series([1, 2], dtype="category"), [True, False]),
    ({"1.5": [{"min": 0, "max": 1}]}, pd.Series([1.5, "1.5", 2], dtype=object), [True, True, False]),
    ({"north": [{"min": 0, "max": 1}]}, ["north", "south", "north"], [True, False, True]),
])
def test_stored_range_documents_match_the_values_their_keys_were_written_from(stored, payload_values, expected):
    constraint = loaded(CategoricalNumericRangeConstraint, ["src", "num"],
                        {"source_column": "src", "target_column": "num", "ranges": stored})
    payload = pd.DataFrame({"src": payload_values, "num": 5.0})  # outside the stored range
    assert marks(constraint, payload) == expected


def test_a_category_with_an_empty_range_list_flags_its_rows():
    """No range holds the value, so the row lies outside every range."""
    constraint = loaded(CategoricalNumericRangeConstraint, ["src", "num"],
                        {"source_column": "src", "target_column": "num", "ranges": {"a": [], "b": []}})
    payload = pd.DataFrame({"src": ["a", "c", "b"], "num": [1.0, 1.0, 1.0]})
    assert marks(constraint, payload) == [True, False, True]


# ---- keys match as pandas compares -------------------------------------------

U64_MAX = 2**64 - 1


@pytest.mark.parametrize("categories, values", [
    # a fractional key equals no integer (int() once truncated it)
    ([1.5, -0.5], pd.Series([1, 0, 2])),
    ([1.0, True], pd.Series([1, 0, 2])),
    # text categories against numbers: every row is unseen, no error
    (["a", "b", "1"], pd.Series([1, 2])),
    (["a", "1.5"], pd.Series([1.5, 2.0])),
    # infinite and huge keys against integers equal nothing
    ([float("inf"), float("-inf"), 2**80], pd.Series([1, 2])),
    ([float("inf"), float("nan")], pd.Series([1.0, float("inf")])),
    # uint64 values beyond int64 are themselves, not negative numbers
    ([U64_MAX, 1], pd.Series([U64_MAX, 1, 2], dtype="uint64")),
    ([-1, 1], pd.Series([U64_MAX, 1], dtype="uint64")),
    ([-1], pd.Series([-1, 1], dtype="int64")),
    # booleans compare as 0 and 1 in numeric columns
    ([True], pd.Series([True, False])),
    ([1, 0.5], pd.Series([True, False])),
    (["true"], pd.Series([True, False])),
    # a categorical column asks whether the key is one of its categories first
    ([False], pd.Series([0, 1], dtype="category")),
    ([1.0, "b"], pd.Series([1, 2], dtype="category")),
    (["a"], pd.Series(["a", "b"], dtype="category")),
    # objects compare with Python's equality
    ([1, "x"], pd.Series([1.0, True, "x", "1"], dtype=object)),
    # nullable dtypes
    ([1, 2.5], pd.Series([1, None, 3], dtype="Int64")),
    ([U64_MAX], pd.Series([U64_MAX, None], dtype="UInt64")),
    ([True], pd.Series([True, None], dtype="boolean")),
    (["a"], pd.Series(["a", "b"], dtype="string")),
])
def test_unseen_values_are_those_equal_to_no_category(categories, values):
    expected = pandas_unseen(categories, values.dropna().reset_index(drop=True))
    assert unseen(categories, values.dropna().reset_index(drop=True)) == expected


def test_a_column_learnt_on_uint64_values_accepts_its_own_rows():
    frame = pd.DataFrame({"src": pd.Series([U64_MAX, 1] * 50, dtype="uint64")})
    constraint = learnt(CategoricalDistributionConstraint, frame)
    assert constraint.content["categories"] == [U64_MAX, 1]
    assert marks(constraint, frame) == [False] * 100


@pytest.mark.parametrize("keys, source, expected", [
    ([-0.5, 1.5], pd.Series([0, 1, 2]), [False, False, False]),
    ([0, 1.0], pd.Series([0, 1, 2]), [True, True, False]),
    (["0"], pd.Series([0, 1]), [False, False]),
    ([False], pd.Series([0, 1], dtype="category"), [False, False]),
])
def test_distribution_categories_match_as_pandas_compares(keys, source, expected):
    narrow = {"name": "uniform", "parameters": {"low": 0, "high": 1}, "lower": 0.0, "upper": 1.0}
    constraint = loaded(CategoricalNumericDistributionConstraint, ["src", "num"], {
        "source_column": "src", "target_column": "num",
        "distributions": [{"category": key, "distribution": narrow} for key in keys]})
    assert marks(constraint, pd.DataFrame({"src": source, "num": 5.0})) == expected


def test_rare_combinations_match_as_pandas_compares():
    constraint = loaded(CatCatDistributionConstraint, ["a", "b"], {
        "source_column": "a", "target_column": "b",
        "rare_combinations": [{"source_value": 1.5, "target_values": ["x"]},
                              {"source_value": 2, "target_values": [1.0, "y"]}]})
    payload = pd.DataFrame({"a": [1, 2, 2, 2], "b": pd.Series(["x", 1, "y", "1"], dtype=object)})
    assert marks(constraint, payload) == [False, True, True, False]


def test_unhashable_keys_are_refused_with_a_clear_message():
    with pytest.raises(TypeError, match="a category key must be a text, a number or a boolean, not list"):
        unseen([[1, 2]], pd.Series([1, 2]))
