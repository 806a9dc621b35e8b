"""Time per column pair of the two-column learner as the number of
categorical columns grows: the pair list and the override decisions are
planned once, so the time per pair should stay flat from 20 to 200 columns.
Each run also times the straightforward pandas expression of the same
per-pair work (a crosstab and the rare-combination rule) on a sample of the
pairs, checks that both find the same rare combinations, and prints the
ratio.

Run: .venv/bin/python benchmarks/learner_pairs.py [--rows N] [--columns 20 40 100 200]
"""

import argparse
import time

import numpy as np
import pandas as pd

from service.core.constraints.entity import DataConstraintSet
from service.core.constraints.learner import ColStatsComputer, TwoColCtrLearner
from scipy import stats
from service.core.constraints.util import (
    RARE_COMBINATION_FAMILY_ALPHA,
    RARE_COMBINATION_MAX_SHARE,
    RARE_COMBINATION_MIN_EXPECTED,
    RARE_COMBINATION_PROPORTION,
)

SAMPLED_PAIRS = 100


def categorical_frame(columns, rows, rng):
    values = np.array(["p", "q", "r", "s", "t"], dtype=object)
    # Skewed categories, so that some combinations are rare.
    weights = np.array([0.4, 0.3, 0.2, 0.07, 0.03])
    return pd.DataFrame({f"c{i:03d}": values[rng.choice(5, rows, p=weights)] for i in range(columns)})


def pandas_rare_combinations(frame, source, target):
    """The rare (source value, target value) combinations of a pair, in pandas."""
    joint = pd.crosstab(frame[source], frame[target])
    expected = np.outer(joint.sum(axis=1), joint.sum(axis=0)) / joint.to_numpy().sum()
    expected = expected * RARE_COMBINATION_PROPORTION
    counts = joint.to_numpy()
    tested = expected > RARE_COMBINATION_MIN_EXPECTED
    rare = (tested & (counts < expected)
            & ((counts + 1) / (counts.sum() + 1) <= RARE_COMBINATION_MAX_SHARE)
            & (stats.poisson.cdf(counts, expected) < RARE_COMBINATION_FAMILY_ALPHA / max(tested.sum(), 1)))
    return {(joint.index[i], joint.columns[j]) for i, j in zip(*np.nonzero(rare))}


def learnt_rare_combinations(constraint):
    return {(entry["source_value"], t) for entry in constraint.content["rare_combinations"]
            for t in entry["target_values"]}


def measure(columns, rows, rng):
    frame = categorical_frame(columns, rows, rng)
    names = list(frame.columns)
    ctrset = DataConstraintSet()
    ColStatsComputer(ctrset, frame, names, names, False).compute_stats()
    learner = TwoColCtrLearner(ctrset, frame, names, names, False)
    start = time.perf_counter()
    learner.learn_constraints()
    ours = time.perf_counter() - start
    pairs = columns * (columns - 1) // 2
    constraints = {tuple(c.columns): c for c in ctrset.constraints.values()}
    assert len(constraints) == pairs

    sample = list(constraints)[:SAMPLED_PAIRS]
    start = time.perf_counter()
    expected = [pandas_rare_combinations(frame, s, t) for s, t in sample]
    theirs = (time.perf_counter() - start) / len(sample)
    for pair, rare in zip(sample, expected):
        assert learnt_rare_combinations(constraints[pair]) == {(a, b) for a, b in rare}, pair
    return ours / pairs, theirs, pairs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=2000)
    parser.add_argument("--columns", type=int, nargs="+", default=[20, 40, 100, 200])
    args = parser.parse_args()
    rng = np.random.default_rng(0)
    print(f"{args.rows:,} rows; pandas: crosstab and rule on {SAMPLED_PAIRS} pairs")
    print("columns   pairs   ours ms/pair   pandas ms/pair   ratio")
    for columns in args.columns:
        ours, theirs, pairs = measure(columns, args.rows, rng)
        print(f"{columns:7d} {pairs:7d} {ours * 1000:14.3f} {theirs * 1000:16.3f} {theirs / ours:7.1f}x")


if __name__ == "__main__":
    main()
