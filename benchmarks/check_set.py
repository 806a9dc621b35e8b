"""Checking a 1,000,000-row payload with text scoring ids against a whole
constraint set of 20 like-for-like constraints (the dense ranges of 8 numeric
columns, the unseen values of 12 categorical ones), against pandera's
validate(lazy=True) of the same checks and the plain pandas expressions, in
one run. Both others must find the same violating rows.

Run: .venv/bin/python benchmarks/check_set.py [--rows N] [--ids text|int] [--clock cpu]
(--clock cpu times with the process's cpu time: steadier on a shared machine)
"""

import argparse
import functools
import operator
import time

import numpy as np
import pandas as pd
import pandera.pandas as pa

from service.core.constraints.categorical_distribution_constraint import CategoricalDistributionConstraint
from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType
from service.core.constraints.entity import DataConstraintSet
from service.core.constraints.pellicot import NumericRangeConstraint

NUMERIC, CATEGORICAL = 8, 12


def frames(rows, ids, rng):
    def columns(n, drift):
        data = {}
        for i in range(NUMERIC):
            # Payloads drift a little: 0.5 % of the values far off, 0.5 % unseen.
            data[f"n{i}"] = rng.normal(100 * i, 10 + i, n) + drift * 200 * (rng.random(n) < 0.005)
        letters = np.array([f"v{k}" for k in range(12)], dtype=object)
        for i in range(CATEGORICAL):
            codes = rng.integers(0, 10, n)
            codes[drift * rng.random(n) > 0.995] = 10
            data[f"c{i}"] = letters[codes]
        return pd.DataFrame(data)

    training = columns(100_000, 0)
    payload = columns(rows, 1)
    payload["scoring_id"] = [f"tx-{i:07d}" for i in range(rows)] if ids == "text" else np.arange(rows)
    return training, payload


def learn(training):
    ctrset = DataConstraintSet()
    for i in range(NUMERIC):
        column = DataColumn(f"n{i}", ColumnType.NUMERIC_CONTINUOUS).compute_stats(training)
        constraint = NumericRangeConstraint()
        constraint.learn_constraints(column, training)
        ctrset.add_ctr(constraint)
    for i in range(CATEGORICAL):
        column = DataColumn(f"c{i}", ColumnType.CATEGORICAL).compute_stats(training)
        constraint = CategoricalDistributionConstraint()
        constraint.learn_constraints(column, training)
        ctrset.add_ctr(constraint)
    return ctrset


def plain_pandas(ctrset, payload):
    """The violating rows of each constraint, with plain pandas expressions."""
    marks = {}
    for c in ctrset.learned_constraints():
        column = payload[c.columns[0]]
        if "ranges" in c.content:
            inside = np.zeros(len(column), dtype=bool)
            for r in c.content["ranges"]:
                inside |= column.between(r["min"], r["max"]).to_numpy()
            violating = ~inside & column.notna().to_numpy()
        else:
            violating = (~column.isin(c.content["categories"]) & column.notna()).to_numpy()
        if violating.any():
            marks[c.id] = violating.astype("int8")
    return pd.concat([pd.DataFrame({"scoring_id": payload["scoring_id"]}),
                      pd.DataFrame(marks, index=payload.index)], axis=1)


def pandera_schema(ctrset):
    checks = {}
    for c in ctrset.learned_constraints():
        name = c.columns[0]
        if "ranges" in c.content:
            ranges = [(r["min"], r["max"]) for r in c.content["ranges"]]
            check = pa.Check(lambda s, ranges=ranges: functools.reduce(
                operator.or_, [s.between(lo, hi) for lo, hi in ranges]), name=f"ranges of {name}")
        else:
            check = pa.Check.isin(c.content["categories"])
        checks[name] = pa.Column(checks=check, nullable=True)
    return pa.DataFrameSchema(checks)


def pandera_rows(schema, payload):
    """The rows pandera reports as failing, per column."""
    try:
        schema.validate(payload, lazy=True)
        return {}
    except pa.errors.SchemaErrors as errors:
        cases = errors.failure_cases
        return {column: set(group["index"]) for column, group in cases.groupby("column")}


clock = time.perf_counter


def best_of(repeats, work):
    times = []
    for _ in range(repeats):
        start = clock()
        result = work()
        times.append(clock() - start)
    return min(times), result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--ids", choices=["text", "int"], default="text")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--clock", choices=["wall", "cpu"], default="wall")
    args = parser.parse_args()
    global clock
    clock = time.process_time if args.clock == "cpu" else time.perf_counter
    training, payload = frames(args.rows, args.ids, np.random.default_rng(0))
    ctrset = learn(training)
    schema = pandera_schema(ctrset)

    ours, (result, violations) = best_of(args.repeats, lambda: ctrset.check_violations(payload))
    plain, expected = best_of(args.repeats, lambda: plain_pandas(ctrset, payload))
    theirs, failing = best_of(1, lambda: pandera_rows(schema, payload))

    pd.testing.assert_frame_equal(result, expected)
    assert list(violations) == [c for c in expected.columns if c != "scoring_id"]
    for c in ctrset.learned_constraints():
        rows = set(np.flatnonzero(result[c.id].to_numpy())) if c.id in result else set()
        assert rows == failing.get(c.columns[0], set()), c.columns
    marked = int((result.drop(columns="scoring_id").to_numpy() != 0).any(axis=1).sum())
    print(f"{len(payload):,} rows, {args.ids} ids, 20 constraints; {marked:,} rows violate at least one")
    print(f"  ours          {ours * 1000:9.1f} ms")
    print(f"  pandera       {theirs * 1000:9.1f} ms   ours {theirs / ours:5.1f}x faster")
    print(f"  plain pandas  {plain * 1000:9.1f} ms   ours / plain pandas {ours / plain:5.2f}")


if __name__ == "__main__":
    main()
