"""The column record and its statistics."""

import numpy as np
import pandas as pd
import pytest

from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType


@pytest.fixture
def frame():
    return pd.DataFrame({
        "num": [1.0, 2.0, 3.0, 4.0, np.nan, 0.0, 0.0, 5.0, 6.0, 7.0],
        "cat": ["a", "b", "a", None, "a", "b", "c", "a", "b", "a"],
        "mostly_zero": [0, 0, 0, 0, 0, 0, 0, 0, 0, 3],
    })


def test_new_record():
    record = DataColumn("num", ColumnType.NUMERIC_CONTINUOUS)
    assert (record.name, record.dtype, record.skip_learning, record.sparse) == (
        "num", ColumnType.NUMERIC_CONTINUOUS, False, False,
    )
    assert record.percentiles is None and record.value_counts is None


def test_numeric_statistics_agree_with_pandas(frame):
    record = DataColumn("num", ColumnType.NUMERIC_CONTINUOUS).compute_stats(frame)
    column = frame["num"]
    assert record.stats == pytest.approx({
        "count": 9, "missing": 1, "unique": column.nunique(), "min": 0.0, "max": 7.0,
        "mean": column.mean(), "std": column.std(),
    })
    expected = column.quantile([0.01, 0.05, 0.25, 0.5, 0.75, 0.95, 0.99]).tolist()
    assert list(record.percentiles) == ["1", "5", "25", "50", "75", "95", "99"]
    assert list(record.percentiles.values()) == pytest.approx(expected)
    assert record.value_counts is None
    assert record.sparse is False


def test_categorical_value_counts(frame):
    record = DataColumn("cat", ColumnType.CATEGORICAL).compute_stats(frame)
    pd.testing.assert_series_equal(record.value_counts, frame["cat"].value_counts())
    assert record.stats == {"count": 9, "missing": 1, "unique": 3}
    assert record.percentiles is None


def test_discrete_columns_get_both(frame):
    record = DataColumn("mostly_zero", ColumnType.NUMERIC_DISCRETE).compute_stats(frame)
    assert record.value_counts.to_dict() == {0: 9, 3: 1}
    assert record.percentiles["50"] == 0.0


@pytest.mark.parametrize("values, sparse", [
    ([0] * 9 + [3], False),          # exactly 10 % present and non-zero
    ([0] * 19 + [3], True),          # 5 %
    ([np.nan] * 19 + [3], True),     # missing values count as absent
    ([np.nan] * 5, True),
])
def test_sparse_numeric_columns(values, sparse):
    frame = pd.DataFrame({"x": values})
    assert DataColumn("x", ColumnType.NUMERIC_CONTINUOUS).compute_stats(frame).sparse is sparse


def test_missing_column_raises_key_error(frame):
    with pytest.raises(KeyError):
        DataColumn("absent", ColumnType.CATEGORICAL).compute_stats(frame)
