"""The batch checks against the pandas expressions that they replace
(benchmarks/batch_pandas_reference.py), on random payloads with missing
values, infinities, integer, float and text values."""

import json

import numpy as np
import pandas as pd
import pytest

import batch_pandas_reference as reference
from halden_tessel_utils.drift.batch.constraints.categorical_distribution_constraint import CategoricalDistributionConstraint
from halden_tessel_utils.drift.batch.constraints.corbanel import CategoricalNumericRangeConstraint
from halden_tessel_utils.drift.batch.constraints.kestiva import CatCatDistributionConstraint
from halden_tessel_utils.drift.batch.constraints.pellicot import NumericRangeConstraint

SEEDS = range(8)


def numbers(rng, rows, kind):
    values = rng.normal(0, 50, rows)
    if kind == "int":
        return pd.Series(values.round().astype("int64"))
    if kind == "nullable int":
        return pd.Series(values.round(), dtype="Int64").mask(rng.random(rows) < 0.1)
    values[rng.random(rows) < 0.1] = np.nan
    values[rng.random(rows) < 0.02] = np.inf
    values[rng.random(rows) < 0.02] = -np.inf
    return pd.Series(values)


def categories(rng, rows, kind):
    if kind == "text":
        pool = np.array(["a", "b", "c", "d", None, ""], dtype=object)
        return pd.Series(pool[rng.integers(0, len(pool), rows)], dtype=object)
    if kind == "int":
        return pd.Series(rng.integers(0, 6, rows))
    values = rng.integers(0, 6, rows).astype(float)
    values[rng.random(rows) < 0.15] = np.nan
    return pd.Series(values)


def loaded(cls, doc):
    constraint = cls()
    constraint.from_json(json.loads(json.dumps(doc)))
    return constraint


def agree(constraint, payload, baseline):
    marks, _ = constraint.check_violations(payload)
    expected = pd.DataFrame({constraint.id: False}, index=payload.index)
    baseline(constraint, payload, expected)
    assert marks.tolist() == expected[constraint.id].tolist()


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("kind", ["float", "int", "nullable int"])
def test_numeric_range(seed, kind):
    rng = np.random.default_rng(seed)
    keys = np.unique(rng.integers(-100, 100, rng.integers(1, 25)))
    with_widths = seed % 2 == 0
    content = {"ranges": {str(k): int(rng.integers(0, 4)) for k in keys}}
    if with_widths:
        content["upper_bounds"] = {str(k): float(k + rng.integers(0, 15)) for k in keys}
    constraint = loaded(NumericRangeConstraint, {"id": "r", "columns": ["x"], "content": content})
    agree(constraint, pd.DataFrame({"x": numbers(rng, 400, kind)}), reference.check_numeric_range)


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("source_kind, target_kind", [("text", "text"), ("int", "float"), ("float", "text"), ("text", "int")])
def test_catcat(seed, source_kind, target_kind):
    rng = np.random.default_rng(seed)
    payload = pd.DataFrame({"s": categories(rng, 400, source_kind), "t": categories(rng, 400, target_kind)})
    pool_s = [v for v in payload["s"].dropna().unique().tolist()] + ["zz"]
    pool_t = [v for v in payload["t"].dropna().unique().tolist()] + ["yy"]
    records = [
        {"source_value": s, "target_values": [pool_t[i] for i in rng.choice(len(pool_t), rng.integers(1, 4), replace=False)]}
        for s in rng.choice(np.array(pool_s, dtype=object), min(3, len(pool_s)), replace=False)
    ]
    content = {"source_column": "s", "target_column": "t", "rare_combinations": records}
    constraint = loaded(CatCatDistributionConstraint, {"id": "c", "columns": ["s", "t"], "content": content})
    agree(constraint, payload, reference.check_catcat)


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("kind", ["text", "int", "float"])
def test_unseen_categories(seed, kind):
    rng = np.random.default_rng(seed)
    payload = pd.DataFrame({"x": categories(rng, 400, kind)})
    known = ["a", "c", "", "1", "2", "4.0", "word"]
    keep = rng.choice(len(known), rng.integers(1, len(known)), replace=False)
    content = {"frequency_distribution": {known[i]: 1 for i in keep}}
    constraint = loaded(CategoricalDistributionConstraint, {"id": "u", "columns": ["x"], "content": content})
    agree(constraint, payload, reference.check_unseen)


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("source_kind, target_kind", [("text", "float"), ("int", "int"), ("float", "float")])
def test_category_ranges(seed, source_kind, target_kind):
    rng = np.random.default_rng(seed)
    payload = pd.DataFrame({"s": categories(rng, 400, source_kind), "t": numbers(rng, 400, "float" if target_kind == "float" else "int")})
    ranges = {}
    for key in ["a", "b", "", "1", "3", "5.0", "zz"]:
        lows = np.sort(rng.integers(-100, 100, rng.integers(0, 4)))
        ranges[key] = [{"min": float(lo), "max": float(lo + rng.integers(0, 40)), "count": 1} for lo in lows]
    content = {"source_column": "s", "target_column": "t", "ranges": ranges}
    constraint = loaded(CategoricalNumericRangeConstraint, {"id": "n", "columns": ["s", "t"], "content": content})
    agree(constraint, payload, reference.check_category_ranges)
