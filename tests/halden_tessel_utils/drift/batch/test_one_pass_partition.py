"""The one-pass learner's partition pass on plain iterators of rows: its
records against the pandas steps they replace, chunking, log lines, and bad
input."""

import json
import logging
import pickle
import re

import numpy as np
import pytest

from halden_tessel_utils.drift.batch.constraints.quillmer import UnifiedConstraintLearner
from one_pass_pandas_reference import partition_records

LOGGER = "halden_tessel_utils.drift.batch.constraints.quillmer"
STAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?"


class Numeric:
    def __init__(self, name):
        self.name = name


BUCKETS = {"v": [(i * 10.0, (i + 1) * 10.0) for i in range(10)], "n": [(i * 2, (i + 1) * 2) for i in range(10)]}
COLUMNS = ["c", "d", "v", "n", "v_buckets", "n_buckets"]


def config(**changes):
    settings = dict(
        columns=COLUMNS,
        bucket_columns=["v_buckets", "n_buckets"],
        buckets=BUCKETS,
        categorical_columns=["c", "d"],
        categorical_categories={"c": ["a", "b", "c"], "d": ["x", "y"]},
        numerical_range_columns=[Numeric("v"), Numeric("n")],
        catcat_distribution_columns=[("c", "d"), ("d", "c")],
    )
    settings.update(changes)
    return settings


def random_rows(count, seed):
    """Rows as Spark gives them: text categories with nulls (and one unknown
    category), float values with nulls, integers without, float bucket indices."""
    rng = np.random.default_rng(seed)
    rows = []
    for _ in range(count):
        c = rng.choice(["a", "b", "c", "z", None], p=[0.4, 0.3, 0.1, 0.1, 0.1])
        d = rng.choice(["x", "y", None], p=[0.6, 0.3, 0.1])
        v = None if rng.random() < 0.05 else float(rng.uniform(0, 100))
        n = int(rng.integers(0, 20))
        rows.append((c, d, v, n, None if v is None else float(min(int(v // 10), 9)), float(n // 2)))
    return rows


def parsed(records):
    return [{"pellicot": json.loads(r["pellicot"])} if "pellicot" in r else r for r in records]


@pytest.mark.parametrize("count, seed", [(1, 0), (500, 1), (10001, 2)])
def test_records_equal_the_pandas_steps(count, seed):
    rows = random_rows(count, seed)
    settings = config()
    ours = UnifiedConstraintLearner(**settings)(iter(rows))
    reference = partition_records(iter(rows), *settings.values())
    assert parsed(ours) == parsed(reference)
    # Dictionaries keep the documented member order.
    corbanel = next(r["corbanel"] for r in ours if "corbanel" in r)
    assert list(corbanel) == ["source_column", "ranges", "target_column", "is_integer"]
    kestiva = next(r["kestiva"] for r in ours if "kestiva" in r)
    assert list(kestiva) == ["source_column", "target_column", "src_unique_counts", "trgt_unique_counts",
                             "actual_joint_counts", "row_count"]
    assert list(kestiva["src_unique_counts"]) == sorted(kestiva["src_unique_counts"])


@pytest.mark.parametrize("batch_rows", [3000, 10000, 25001])
def test_arrow_batches_give_the_records_of_the_rows(batch_rows):
    import pyarrow as pa

    rows = random_rows(25001, 3)
    types = [pa.string(), pa.string(), pa.float64(), pa.int64(), pa.float64(), pa.float64()]
    table = pa.Table.from_arrays([pa.array(values, type=t) for values, t in zip(zip(*rows), types)], names=COLUMNS)
    learner = UnifiedConstraintLearner(**config())
    assert parsed(learner.arrow_partition(iter(table.to_batches(max_chunksize=batch_rows)))) == parsed(learner(iter(rows)))
    assert learner.arrow_partition(iter([])) == []
    with pytest.raises(ValueError, match="the learner's columns are"):
        learner.arrow_partition(iter(table.select(COLUMNS[::-1]).to_batches()))
    with pytest.raises(TypeError, match="bucket column 'v_buckets' holds values of type string"):
        bad = table.set_column(4, "v_buckets", pa.array(["0"] * len(rows)))
        learner.arrow_partition(iter(bad.to_batches()))


def test_an_empty_partition_logs_two_lines_and_returns_nothing(caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    assert UnifiedConstraintLearner(**config())(iter([])) == []
    assert [(r.levelname, r.getMessage()) for r in caplog.records] == [
        ("INFO", "We are in partition function"),
        ("DEBUG", "Columns: {}".format(COLUMNS)),
    ]


@pytest.mark.parametrize("count, chunk_sizes", [(10000, [10000]), (10001, [10000, 1])])
def test_rows_are_read_in_chunks_of_10000(caplog, count, chunk_sizes):
    caplog.set_level(logging.INFO, logger=LOGGER)
    records = UnifiedConstraintLearner(**config())(iter(random_rows(count, 5)))
    per_chunk = 2 + 2 * 2 + 2  # pellicot, corbanel, kestiva records of one chunk
    assert len(records) == per_chunk * len(chunk_sizes)
    assert [r["kestiva"]["row_count"] for r in records if "kestiva" in r][::2] == chunk_sizes
    sizes = [r.msg for r in caplog.records if isinstance(r.msg, int)]
    assert sizes == chunk_sizes


def test_log_lines_of_a_chunk(caplog):
    caplog.set_level(logging.INFO, logger=LOGGER)
    UnifiedConstraintLearner(**config())(iter(random_rows(3, 6)))
    lines = [r.getMessage() for r in caplog.records]
    assert lines[:2] == ["We are in partition function", "3"]
    phases = ["Numeric Range Constraints", "Categorical-Numeric Range Constraints",
              "Categorical-Categorical Distribution Constraints"]
    expected = [p + ": " + step + ", " + STAMP + r"\." for p in phases for step in ("Start", "Complete")]
    assert len(lines[2:]) == len(expected)
    for line, pattern in zip(lines[2:], expected):
        assert re.fullmatch(pattern, line), line


def test_categories_and_buckets_that_yield_no_ranges(caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    settings = config(
        bucket_columns=["v_buckets"],
        categorical_categories={"c": ["a", "q"], "d": []},
        catcat_distribution_columns=[],
    )
    rows = [("z", "x", 5.0, 1, 0.0, 0.0), ("a", "x", None, 2, None, 1.0)]
    records = UnifiedConstraintLearner(**settings)(iter(rows))
    corbanels = [r["corbanel"] for r in records if "corbanel" in r]
    # "d" knows no category: no record; "n" has no bucket column among bucket_columns: a debug line.
    assert [(r["source_column"], r["target_column"]) for r in corbanels] == [("c", "v")]
    assert "n_buckets not found in ['v_buckets']" in [r.getMessage() for r in caplog.records]
    # "a" occurred with a null bucket only: its key with no range; null bucket rows count nowhere.
    assert corbanels[0]["ranges"] == {"a": []}
    assert json.loads(records[0]["pellicot"]) == [{"v_buckets": 0.0, "counts": 1}]
    # A chunk without any known category: empty ranges and no "is_integer".
    records = UnifiedConstraintLearner(**settings)(iter([("z", "x", 5.0, 1, 0.0, 0.0)]))
    assert [r["corbanel"] for r in records if "corbanel" in r] == [
        {"source_column": "c", "ranges": {}, "target_column": "v"}
    ]


def test_types_come_from_the_values_not_from_a_chunk_with_nulls():
    # An integer category column and an integer numeric column, null in one row.
    settings = config(columns=["k", "n", "n_buckets"], bucket_columns=["n_buckets"], categorical_columns=["k"],
                      categorical_categories={"k": [3, 4]}, numerical_range_columns=[Numeric("n")],
                      catcat_distribution_columns=[("k", "k")])
    rows = [(3, 1, 0.0), (None, None, None), (4, 5, 2.0)]
    records = UnifiedConstraintLearner(**settings)(iter(rows))
    corbanel = records[1]["corbanel"]
    assert list(corbanel["ranges"]) == ["3", "4"]
    assert corbanel["is_integer"] is True
    assert records[2]["kestiva"]["row_count"] == 3
    assert records[2]["kestiva"]["actual_joint_counts"] == {3: {3: 1}, 4: {4: 1}}
    # The frame's schema, when given, decides.
    typed = UnifiedConstraintLearner(**settings, column_types={"n": "double"})(iter(rows))
    assert typed[1]["corbanel"]["is_integer"] is False


def test_rows_with_a_null_source_count_only_in_the_row_count():
    rows = [("a", "x", 1.0, 1, 0.0, 0.0), (None, "x", 1.0, 1, 0.0, 0.0), ("a", None, 1.0, 1, 0.0, 0.0)]
    kestiva = UnifiedConstraintLearner(**config())(iter(rows))[-2]["kestiva"]
    assert kestiva == {"source_column": "c", "target_column": "d", "src_unique_counts": {"a": 2},
                       "trgt_unique_counts": {"x": 2}, "actual_joint_counts": {"a": {"x": 1}}, "row_count": 3}


class Unhashable(list):
    pass


@pytest.mark.parametrize("settings, rows, error, message", [
    ({}, [("a", "x", 1.0, 1, 0.0)], ValueError, "row 0 of the partition has 5 values, but the learner has 6 columns"),
    ({}, [42], TypeError, "row 0 of the partition is not a sequence"),
    ({}, [("a", "x", 1.0, 1, "zero", 0.0)], TypeError, "bucket column 'v_buckets' holds a value of type str in row 0"),
    ({}, [("a", "x", 1.0, 1, 0.5, 0.0)], ValueError, "bucket column 'v_buckets' holds 0.5 in row 0"),
    ({}, [("a", "x", 1.0, 1, -1.0, 0.0)], ValueError, "not a bucket index"),
    ({}, [(["a"], "x", 1.0, 1, 0.0, 0.0)], TypeError, "column 'c' holds a value of type list in row 0"),
    ({}, [("a", 1, 1.0, 1, 0.0, 0.0), ("a", "x", 1.0, 1, 0.0, 0.0)], TypeError,
     "column 'd' holds values that cannot be ordered"),
    ({"bucket_columns": ["w_buckets"]}, [("a", "x", 1.0, 1, 0.0, 0.0)], KeyError,
     "bucket column 'w_buckets' is not among the learner's columns"),
    ({"categorical_categories": {"c": ["a"]}}, [("a", "x", 1.0, 1, 0.0, 0.0)], KeyError,
     "categorical column 'd' has no entry in categorical_categories"),
    ({"buckets": {"v": BUCKETS["v"]}}, [("a", "x", 1.0, 1, 0.0, 0.0)], KeyError,
     "numeric column 'n' has no entry in buckets"),
    ({}, [("a", "x", 1.0, 1, 12.0, 0.0)], IndexError, "bucket index 12 of numeric column 'v' is outside its 10 buckets"),
    ({"catcat_distribution_columns": [("c", "e")]}, [("a", "x", 1.0, 1, 0.0, 0.0)], KeyError,
     "target column 'e' is not among the learner's columns"),
    ({"catcat_distribution_columns": [("c", "d", "d")]}, [("a", "x", 1.0, 1, 0.0, 0.0)], ValueError,
     "catcat_distribution_columns holds ('c', 'd', 'd'), which is not a (source, target) pair"),
    ({"column_types": ["double"]}, [("a", "x", 1.0, 1, 0.0, 0.0)], TypeError,
     "Argument 'column_types' has incorrect type (expected dict, got list)"),
])
def test_bad_input_raises_a_clear_error(settings, rows, error, message):
    with pytest.raises(error, match=re.escape(message)):
        UnifiedConstraintLearner(**config(**settings))(iter(rows))


def test_the_learner_travels_as_its_configuration():
    learner = UnifiedConstraintLearner(**config(), column_types={"v": "double"})
    copy = pickle.loads(pickle.dumps(learner))
    for name in ("columns", "bucket_columns", "buckets", "cat_columns", "categorical_categories",
                 "catcat_distribution_columns", "column_types"):
        assert getattr(copy, name) == getattr(learner, name)
    rows = random_rows(50, 9)
    assert copy(iter(rows)) == learner(iter(rows))

