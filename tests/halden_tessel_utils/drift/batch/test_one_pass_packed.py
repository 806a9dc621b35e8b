"""The partition pass over packed codes: words that hold each row's category
codes and bucket indices, as Spark computes them for ``learn_constraints``,
give the constraints of the plain rows, however the rows are split."""

import json
import re

import numpy as np
import pyarrow as pa
import pytest

from halden_tessel_utils.drift.batch.constraints.quillmer import UnifiedConstraintLearner
from test_one_pass_partition import BUCKETS, COLUMNS, config

TYPES = {"v": "double", "n": "bigint"}
# Category lists, nulls and NaN as a missing category, but no value outside the lists.
CATEGORIES = {"c": ["a", "b", "c", None], "d": ["x", "y", float("nan")]}


def rows_of(count, seed):
    rng = np.random.default_rng(seed)
    rows = []
    for _ in range(count):
        c = rng.choice(["a", "b", "c", None], p=[0.5, 0.3, 0.1, 0.1])
        d = [None, "x", "y", float("nan")][rng.choice(4, p=[0.05, 0.6, 0.3, 0.05])]
        v = None if rng.random() < 0.05 else float(rng.uniform(0, 100))
        n = int(rng.integers(0, 20))
        rows.append((c, d, v, n, None if v is None else float(min(int(v // 10), 9)), float(n // 2)))
    return rows


def learner(**changes):
    settings = config(categorical_categories=CATEGORIES, column_types=TYPES)
    settings.update(changes)
    return UnifiedConstraintLearner(**settings)


def field_code(value, radix, values):
    """What Spark writes for one field (see ``packed_words``)."""
    if value is None or value != value:
        return 0
    if values is None:
        return int(value) + 1 if 0 <= value < radix - 2 else radix - 1
    found = [k for k, known in enumerate(values) if known == value]
    return found[0] + 1 if found else radix - 1


def packed_batches(rows, layout, batch_rows=4000):
    position = {name: i for i, name in enumerate(COLUMNS)}
    words = []
    for fields in layout:
        word = np.zeros(len(rows), dtype=np.int64)
        for name, multiplier, radix, values in fields:
            word += np.array([field_code(row[position[name]], radix, values) for row in rows], dtype=np.int64) * multiplier
        words.append(pa.array(word))
    table = pa.Table.from_arrays(words, names=["w{}".format(i) for i in range(len(words))])
    return iter(table.to_batches(max_chunksize=batch_rows))


def constraints(one_pass, records):
    found = (one_pass.get_pellicots(records, BUCKETS) + one_pass.get_corbanels(records)
             + one_pass.get_kestivas(records))
    return sorted(json.dumps(c.to_json(), sort_keys=True) for c in found)


def test_the_layout_packs_every_field_the_pass_reads():
    layout = learner().packed_layout()
    assert [[(name, multiplier, radix) for name, multiplier, radix, _ in word] for word in layout] == [[
        ("c", 1, 6), ("d", 6, 5), ("v_buckets", 30, 12), ("n_buckets", 360, 12)]]
    assert layout[0][0][3] == CATEGORIES["c"] and layout[0][2][3] is None
    # A field that would take a word beyond int64 starts the next word.
    many = {"c": list(range(1_000_000)), "d": ["x", "y"]}
    bounds = [(i, i + 1) for i in range(2**21)]
    wide = learner(categorical_categories=many, buckets={"v": bounds, "n": bounds}).packed_layout()
    assert [[(name, multiplier) for name, multiplier, *_ in word] for word in wide] == [
        [("c", 1), ("d", 1_000_002), ("v_buckets", 4_000_008)], [("n_buckets", 1)]]


@pytest.mark.parametrize("partitions, batch_rows", [(1, 10000), (3, 4000), (7, 999)])
def test_packed_codes_learn_the_constraints_of_the_rows(partitions, batch_rows):
    one_pass = learner()
    layout = one_pass.packed_layout()
    rows = rows_of(21000, partitions)
    parts = np.array_split(np.arange(len(rows)), partitions)
    packed = [record for part in parts
              for record in one_pass.packed_partition_summary(packed_batches([rows[i] for i in part], layout, batch_rows), layout)]
    assert constraints(one_pass, packed) == constraints(one_pass, one_pass(iter(rows)))
    # The summary of one partition is the summed records of its rows.
    whole = one_pass.packed_partition_summary(packed_batches(rows, layout), layout)
    summary = one_pass.partition_summary(iter(rows))
    as_sets = lambda records: sorted(json.dumps(r, sort_keys=True, default=str) for r in records)  # noqa: E731
    ordered = [{"pellicot": json.dumps(sorted(json.loads(r["pellicot"]), key=str))} if "pellicot" in r else r
               for r in summary + whole]
    for record in ordered:
        for ranges in record.get("corbanel", {}).get("ranges", {}).values():
            ranges.sort(key=lambda r: r["min"])
    assert as_sets(ordered[:len(summary)]) == as_sets(ordered[len(summary):])
    assert one_pass.packed_partition_summary(iter([]), layout) == []


def test_a_missing_category_value_counts_nowhere():
    one_pass = learner()
    layout = one_pass.packed_layout()
    rows = [("a", float("nan"), 5.0, 3, 0.0, 1.0), (None, "x", 15.0, 4, 1.0, 2.0)]
    records = one_pass.packed_partition_summary(packed_batches(rows, layout), layout)
    [kestiva] = [r["kestiva"] for r in records if "kestiva" in r and r["kestiva"]["source_column"] == "c"]
    assert kestiva["src_unique_counts"] == {"a": 1}
    assert kestiva["trgt_unique_counts"] == {"x": 1}
    assert kestiva["actual_joint_counts"] == {"a": {}}
    assert kestiva["row_count"] == 2


def word_batch(values):
    return iter([pa.RecordBatch.from_arrays([pa.array(values, type=pa.int64())], names=["w"])])


@pytest.mark.parametrize("changes, batches, layout_change, error, message", [
    ({}, word_batch([5]), None, ValueError, "column 'c' holds a value that is not among its known categories"),
    ({}, word_batch([11 * 30]), None, IndexError, "bucket column 'v_buckets' holds an index outside its buckets"),
    ({}, word_batch([-1]), None, ValueError, "a packed word is negative"),
    ({}, word_batch([None]), None, TypeError, "packed codes travel as int64 columns without nulls"),
    ({}, iter([pa.RecordBatch.from_arrays([pa.array([1.0])], names=["w"])]), None, TypeError, "int64 columns"),
    ({}, iter([pa.RecordBatch.from_arrays([pa.array([1]), pa.array([1])], names=["w", "x"])]), None, ValueError,
     "must have 1 columns, got 2"),
    ({}, iter([{"w": [1]}]), None, TypeError, "pyarrow RecordBatch objects, got dict"),
    ({}, word_batch([1]), lambda layout: [[layout[0][1], layout[0][0]] + layout[0][2:]], ValueError,
     "the packed layout does not match the learner's configuration"),
    ({}, word_batch([1]), lambda layout: "words", ValueError, "does not match"),
    ({"column_types": None}, word_batch([1]), None, ValueError, "numeric column 'v' has no type in column_types"),
    ({"catcat_distribution_columns": [("c", "v")]}, word_batch([1]), None, KeyError,
     "column 'v' has no entry in categorical_categories"),
])
def test_bad_packed_input_raises_a_clear_error(changes, batches, layout_change, error, message):
    one_pass = learner(**changes)
    if "catcat_distribution_columns" in changes:
        with pytest.raises(error, match=re.escape(message)):
            one_pass.packed_layout()
        return
    layout = learner().packed_layout()
    if layout_change:
        layout = layout_change(layout)
    with pytest.raises(error, match=re.escape(message)):
        one_pass.packed_partition_summary(batches, layout)
