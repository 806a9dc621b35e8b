"""Checking a 1,000,000-row payload against a batch numeric range constraint
and a batch categorical-categorical constraint, against the straightforward
pandas implementation of the same checks (batch_pandas_reference.py: one
``between`` per buffered range; per rare-combination record an equality and an
``isin``), in one run. Both sides start from the payload and end with the
boolean marker column.

Run: .venv/bin/python benchmarks/batch_check.py [--rows N]
"""

import argparse
import time

import numpy as np
import pandas as pd

import batch_pandas_reference as reference
from halden_tessel_utils.drift.batch.constraints.kestiva import CatCatDistributionConstraint
from halden_tessel_utils.drift.batch.constraints.pellicot import NumericRangeConstraint


def best_of(repeats, work):
    """The fastest wall-clock and processor times of several runs, in seconds,
    and the last result. Processor time is the fairer figure on a machine that
    other work shares: waiting for a core counts in the wall clock only."""
    walls, cpus = [], []
    for _ in range(repeats):
        wall, cpu = time.perf_counter(), time.process_time()
        result = work()
        walls.append(time.perf_counter() - wall)
        cpus.append(time.process_time() - cpu)
    return min(walls), min(cpus), result


def numeric_range_constraint(rng):
    """50 equal-width buckets over [0, 100] of a three-humped training column:
    the occupied buckets merge into a few ranges with gaps between them."""
    splits = np.linspace(0, 100, 51)
    training = np.concatenate([rng.normal(20, 3, 30_000), rng.normal(50, 3, 30_000), rng.normal(85, 2, 10_000)])
    index = np.clip(np.searchsorted(splits, training, side="right") - 1, 0, 49)
    occupied, counts = np.unique(index, return_counts=True)
    constraint = NumericRangeConstraint()
    constraint.from_json({
        "id": "numeric_range", "kind": "single_column", "columns": ["amount"],
        "content": {"ranges": {str(splits[i]): int(n) for i, n in zip(occupied, counts)},
                    "upper_bounds": {str(splits[i]): float(splits[i + 1]) for i in occupied}},
    })
    return constraint


def gapped_range_constraint():
    """A discrete column that took every other value of 0..99 in training:
    100 buckets of width 1, every other one occupied, so 50 ranges stay apart."""
    constraint = NumericRangeConstraint()
    constraint.from_json({
        "id": "numeric_range_gapped", "kind": "single_column", "columns": ["count"],
        "content": {"ranges": {str(k): 10 for k in range(0, 100, 2)}, "upper_bounds": {str(k): k + 0.5 for k in range(0, 100, 2)}},
    })
    return constraint


def catcat_constraint(sources, targets):
    """Ten source values, each rare with three target values."""
    constraint = CatCatDistributionConstraint()
    records = [{"source_value": s, "target_values": list(targets[i % 12 : i % 12 + 3])} for i, s in enumerate(sources[:10])]
    constraint.from_json({
        "id": "catcat", "kind": "two_column", "columns": ["region", "product"],
        "content": {"source_column": "region", "target_column": "product", "rare_combinations": records},
    })
    return constraint


def run(rows):
    rng = np.random.default_rng(11)
    sources = np.array(["region-{:02d}".format(i) for i in range(20)], dtype=object)
    targets = np.array(["product-{:02d}".format(i) for i in range(15)], dtype=object)
    amount = np.concatenate([rng.normal(20, 4, rows // 2), rng.normal(55, 8, rows - rows // 2)])
    amount[rng.random(rows) < 0.001] = np.nan
    payload = pd.DataFrame({
        "amount": rng.permutation(amount),
        "region": sources[rng.integers(0, 20, rows)],
        "product": targets[rng.integers(0, 15, rows)],
        "count": rng.integers(0, 101, rows),
    })
    print("{:,} payload rows".format(rows))
    print("{:<38} {:>16} {:>16} {:>16}".format("check", "ours ms", "pandas ms", "faster"))
    print("{:<38} {:>16} {:>16} {:>16}".format("", "wall / cpu", "wall / cpu", "wall / cpu"))
    humped = numeric_range_constraint(rng)
    for name, constraint, baseline in (
        ("numeric range ({} merged range(s))".format(len(reference.buffered_ranges(humped.content))), humped, reference.check_numeric_range),
        ("numeric range (50 merged ranges)", gapped_range_constraint(), reference.check_numeric_range),
        ("categorical-categorical (10 records)", catcat_constraint(sources, targets), reference.check_catcat),
    ):
        ours_wall, ours_cpu, (marks, _) = best_of(7, lambda: constraint.check_violations(payload))

        def pandas_check():
            result_df = pd.DataFrame({constraint.id: False}, index=payload.index)
            baseline(constraint, payload, result_df)
            return result_df[constraint.id]

        theirs_wall, theirs_cpu, expected = best_of(3, pandas_check)
        assert marks.tolist() == expected.tolist(), name
        print("{:<38} {:>7.1f} / {:>6.1f} {:>7.1f} / {:>6.1f} {:>6.1f}x / {:>5.1f}x".format(
            name, ours_wall * 1e3, ours_cpu * 1e3, theirs_wall * 1e3, theirs_cpu * 1e3,
            theirs_wall / ours_wall, theirs_cpu / ours_cpu))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    run(parser.parse_args().rows)
