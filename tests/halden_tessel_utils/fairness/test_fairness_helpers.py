"""The fairness jobs' helpers: clock, nested look-ups and Spark filter
conditions that treat column names and values as data."""

import time

import numpy as np
import pandas as pd
import pytest

from halden_tessel_utils.fairness.batch.utils import constants
from halden_tessel_utils.fairness.batch.utils.date_util import DateUtil
from halden_tessel_utils.fairness.batch.utils.python_util import get
from halden_tessel_utils.fairness.batch.utils.sql_utils import SQLUtils


def test_clock_counts_milliseconds():
    before = time.time() * 1000
    now = DateUtil.current_milli_time()
    assert isinstance(now, int)
    assert before - 1 <= now <= time.time() * 1000 + 1


def test_model_types_differ():
    assert constants.CLASSIFICATION_MODEL_TYPE != constants.REGRESSION_MODEL_TYPE


NESTED = {"a": {"b": [10, {"c": "deep"}]}, "x.y": 1, 3: "three"}


@pytest.mark.parametrize("path, expected", [
    ("a.b.0", 10),
    ("a.b.1.c", "deep"),
    ("a.b.-1.c", "deep"),
    ("a.missing", "fallback"),
    ("a.b.7", "fallback"),
    ("a.b.zero", "fallback"),
    ("a.b.0.c", "fallback"),
    (3, "three"),
    ("", "fallback"),
])
def test_get_follows_dotted_paths(path, expected):
    assert get(NESTED, path, "fallback") == expected


# Names and values that would change a query written as SQL text.
TRICKY_NAME = "it's a `col` OR 1=1 --"
TRICKY_VALUES = ["O'Brien", 'say "hi"', "x` OR `1`=`1", "a' OR '1'='1", "DROP TABLE t; --", " spaced ", None]


@pytest.fixture(scope="module")
def tricky_frame(spark):
    # Built from pandas: a local relation, which Spark filters without starting Python workers.
    frame = pd.DataFrame({TRICKY_NAME: TRICKY_VALUES + ["plain"],
                          "a.b": [float(i) for i in range(len(TRICKY_VALUES))] + [100.0]})
    return spark.createDataFrame(frame)


@pytest.mark.parametrize("value", TRICKY_VALUES)
def test_categorical_filter_matches_exactly_the_value(tricky_frame, value):
    kept = tricky_frame.filter(SQLUtils.get_cat_filter_query(TRICKY_NAME, "==", [value])).collect()
    assert [row[0] for row in kept] == [value]
    dropped = tricky_frame.filter(SQLUtils.get_cat_filter_query(TRICKY_NAME, "!=", [value])).count()
    assert dropped == len(TRICKY_VALUES)


def test_categorical_filter_of_several_and_of_no_values(tricky_frame):
    query = SQLUtils.get_cat_filter_query(TRICKY_NAME, "==", [np.str_("plain"), "O'Brien", "absent"])
    assert sorted(row[0] for row in tricky_frame.filter(query).collect()) == ["O'Brien", "plain"]
    assert tricky_frame.filter(SQLUtils.get_cat_filter_query(TRICKY_NAME, "==", [])).count() == 0


@pytest.mark.parametrize("ranges, expected", [
    ([[1, 3]], [1.0, 2.0, 3.0]),
    ([[np.int64(0), np.float64(0.5)], [6, None]], [0.0, 6.0, 100.0]),
    ([[None, 1]], [0.0, 1.0]),
    ([[5, 2]], []),
    ([], []),
])
def test_numeric_filter_keeps_rows_in_the_ranges(tricky_frame, ranges, expected):
    kept = tricky_frame.filter(SQLUtils.get_num_filter_query("a.b", ranges)).collect()
    assert sorted(row[1] for row in kept) == expected


@pytest.mark.parametrize("call, error, text", [
    (lambda: SQLUtils.get_cat_filter_query("c", "LIKE", ["x"]), ValueError, "Unsupported operator 'LIKE'"),
    (lambda: SQLUtils.get_cat_filter_query("c", "==", "x"), TypeError, "must be a list"),
    (lambda: SQLUtils.get_num_filter_query("c", [[1, 2, 3]]), ValueError, "must be a pair"),
    (lambda: SQLUtils.get_num_filter_query(None, [[1, 2]]), TypeError, "column name must be a string"),
])
def test_malformed_filters_are_refused(spark, call, error, text):
    with pytest.raises(error, match=text):
        call()
