import json
import math

import numpy as np
import pandas as pd
import pytest

from halden_tessel_utils.drift.batch.constraints.column import DataColumn, equal_width_splits
from halden_tessel_utils.drift.batch.constraints.custom_range import Range, merge_ranges
from halden_tessel_utils.drift.batch.util import constants
from halden_tessel_utils.drift.batch.util.constants import ColumnType, ConstraintKind, ConstraintName
from halden_tessel_utils.drift.batch.util.constraint_utils import (
    get_constraint_id,
    get_limits_with_buffer,
    get_primitive_value,
    get_processed_key,
)
from service.core.constraints import constants as service_constants


def test_enumerations_carry_the_service_sides_members_and_texts_in_classes_of_their_own():
    for name in ("ConstraintName", "ConstraintKind", "ColumnType"):
        batch_enum, service_enum = getattr(constants, name), getattr(service_constants, name)
        assert batch_enum is not service_enum
        assert [(m.name, m.value) for m in batch_enum] == [(m.name, m.value) for m in service_enum]
    assert ConstraintName("numeric_range_constraint") is ConstraintName.PELLICOT
    with pytest.raises(ValueError):
        ConstraintKind("three_column")
    assert 0 < constants.CATEGORY_PROPORTION_THRESHOLD < 1


def test_column_json_round_trip_keeps_splits_and_counts_in_order():
    column = DataColumn("city", ColumnType.CATEGORICAL)
    column.value_counts = pd.Series([5, 3, 1], index=pd.Index(["b", 7, "a"], dtype=object), name="count")
    numeric = DataColumn("age", ColumnType.NUMERIC_CONTINUOUS)
    numeric.splits = [np.float64(0.0), 1.5, 3]
    for record in (column, numeric):
        doc = json.loads(json.dumps(record.to_json()))
        assert list(doc)[:2] == ["name", "dtype"]
        loaded = DataColumn(doc["name"], ColumnType(doc["dtype"])).from_json(doc)
        assert loaded.name == record.name and loaded.dtype is record.dtype
        assert loaded.splits == (None if record.splits is None else [0.0, 1.5, 3.0])
        if record.value_counts is not None:
            assert loaded.value_counts.index.tolist() == ["b", 7, "a"]
            assert loaded.value_counts.tolist() == [5, 3, 1]


@pytest.mark.parametrize(
    "doc, error",
    [
        ({"name": "c", "dtype": "categorical", "value_counts": {"values": ["a"], "counts": []}}, ValueError),
        ({"name": "c", "dtype": "categorical", "value_counts": {"values": "a"}}, ValueError),
    ],
)
def test_malformed_column_json_is_refused_with_the_column_named(doc, error):
    with pytest.raises(error, match="'c'"):
        DataColumn("c", ColumnType.CATEGORICAL).from_json(doc)
    with pytest.raises(TypeError, match="dict"):
        DataColumn("c", ColumnType.CATEGORICAL).from_json(["not", "a", "dict"])


def test_equal_width_splits():
    assert equal_width_splits(0, 10, 5) == [0.0, 2.0, 4.0, 6.0, 8.0, 10.0]
    assert equal_width_splits(3, 3, 5) == [3.0, 4.0]  # a constant column gets one bucket
    assert equal_width_splits(None, None) is None


def test_range_records_and_their_json():
    r = Range(bounds=(1, 4), count=3)
    assert (r.min, r.max, r.count) == (1, 4, 3)
    assert r.to_json() == {"min": 1, "max": 4, "count": 3}
    assert Range.from_json(r.to_json()) == r


@pytest.mark.parametrize(
    "ranges, discard, merged",
    [
        # Touching and overlapping ranges join; the counts add up; order is by min.
        ([(30, 40, 1), (0, 10, 2), (10, 20, 3)], True, [(0, 20, 5), (30, 40, 1)]),
        ([(0, 10, 1), (5, 7, 1)], True, [(0, 10, 2)]),
        # discard drops ranges without rows, and only those.
        ([(0, 1, 0), (5, 6, 1)], True, [(5, 6, 1)]),
        ([(0, 1, 0), (5, 6, 1)], False, [(0, 1, 0), (5, 6, 1)]),
        ([], True, []),
    ],
)
def test_merge_ranges(ranges, discard, merged):
    given = [Range(bounds=(lo, hi), count=n) for lo, hi, n in ranges]
    result = merge_ranges(given, discard=discard)
    assert [(r.min, r.max, r.count) for r in result] == merged
    assert [(r.min, r.max, r.count) for r in given] == ranges  # inputs unchanged


@pytest.mark.parametrize(
    "low, high, limits",
    [(0, 100, (-5.0, 105.0)), (3, 3, (3.0, 3.0)), (-math.inf, 4, (-math.inf, 4.0)), (np.int64(10), np.float32(20), (9.5, 20.5))],
)
def test_limits_with_buffer(low, high, limits):
    assert get_limits_with_buffer(low, high) == limits


def test_limits_with_buffer_refuses_reversed_or_nan_ranges():
    for low, high in ((2, 1), (math.nan, 1)):
        with pytest.raises(ValueError):
            get_limits_with_buffer(low, high)


@pytest.mark.parametrize(
    "value, plain",
    [(np.int64(3), 3), (np.float32(0.5), 0.5), (7, 7), (2.5, 2.5), (np.bool_(True), 1), (-math.inf, -math.inf)],
)
def test_primitive_values_are_plain_python_numbers(value, plain):
    result = get_primitive_value(value)
    assert result == plain and type(result) is type(plain)


def test_primitive_value_of_text_is_refused():
    with pytest.raises(TypeError, match="str"):
        get_primitive_value("3")


def test_constraint_ids_depend_on_name_and_columns_only():
    a = get_constraint_id(constraint_name=ConstraintName.PELLICOT, columns=["age"])
    assert a == get_constraint_id(constraint_name=ConstraintName.PELLICOT, columns=["age"])
    others = {
        get_constraint_id(constraint_name=ConstraintName.LUMIVAR, columns=["age"]),
        get_constraint_id(constraint_name=ConstraintName.PELLICOT, columns=["Age"]),
        get_constraint_id(constraint_name=ConstraintName.CAT_CAT_DISTRIBUTION_CONSTRAINT, columns=["ab", "c"]),
        get_constraint_id(constraint_name=ConstraintName.CAT_CAT_DISTRIBUTION_CONSTRAINT, columns=["a", "bc"]),
    }
    assert len(others) == 4 and a not in others


@pytest.mark.parametrize("value, key", [(3, "3"), (3.0, "3"), (np.int64(3), "3"), (2.5, "2.5"), ("north", "north"), (True, "True")])
def test_processed_keys_are_the_same_text_before_and_after_json(value, key):
    assert get_processed_key(value) == key
    assert json.loads(json.dumps({get_processed_key(value): 1})) == {key: 1}
