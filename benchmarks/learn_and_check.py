"""Learning a constraint set from a 200,000-row, 20-column frame (10 numeric,
10 categorical) and checking a 200,000-row payload against it, beside the
straightforward pandas implementation of the column statistics and of the
categorical-numeric range learning and checking, in the same process.

Run: python benchmarks/learn_and_check.py [rows]
"""

import resource
import sys
import time

import numpy as np
import pandas as pd

from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType
from service.core.constraints.corbanel import CategoricalNumericRangeConstraint
from service.core.constraints.entity import DataConstraintSet
from service.core.constraints.learner import ColStatsComputer
from service.core.constraints.manager import DataConstraintMgr
from service.core.constraints.util import RANGE_GAP_FRACTION, RANGE_GAP_IQR_FRACTION

NUMERIC = ["n{}".format(i) for i in range(10)]
CATEGORICAL = ["c{}".format(i) for i in range(10)]


def make_frame(rows, seed):
    rng = np.random.default_rng(seed)
    data = {}
    for i, name in enumerate(CATEGORICAL):
        data[name] = rng.choice(["v{}".format(k) for k in range(4 + i)], rows)
    for i, name in enumerate(NUMERIC):
        data[name] = rng.normal(10 * i, 1 + i, rows) if i % 2 else rng.gamma(2 + i, 3, rows)
    return pd.DataFrame(data)


def peak_rss_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def timed(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


# ---- the pandas implementation ------------------------------------------------


def pandas_column_stats(frame, categorical, threshold=0.8):
    stats = {}
    for name in frame.columns:
        column = frame[name]
        n, u = len(column), len(column.unique())
        if name in categorical:
            stats[name] = {"skip": u > n * threshold, "value_counts": column.value_counts()}
        else:
            discrete = u <= 5 * round(np.log2(n))
            stats[name] = {"discrete": discrete, "count": column.count(), "missing": column.isna().sum(),
                           "percentiles": column.quantile([0.01, 0.05, 0.25, 0.5, 0.75, 0.95, 0.99]).tolist(),
                           "min": column.min(), "max": column.max(), "mean": column.mean(), "std": column.std(),
                           "zeros": (column == 0).sum()}
            if discrete:
                stats[name]["value_counts"] = column.value_counts()
    return stats


def pandas_ranges(values):
    values = values.dropna().sort_values().to_numpy()
    if len(values) == 0:
        return []
    q1, q3 = np.quantile(values, [0.25, 0.75])
    max_gap = max(RANGE_GAP_FRACTION * (values[-1] - values[0]), RANGE_GAP_IQR_FRACTION * (q3 - q1))
    cuts = np.flatnonzero(np.diff(values) > max_gap) + 1
    return [{"min": float(p[0]), "max": float(p[-1]), "count": len(p)} for p in np.split(values, cuts)]


def pandas_learn_ranges(frame, stats, source, target):
    counts = stats[source]["value_counts"]
    frequent = counts[counts >= 0.02 * len(frame)].index
    return {k: pandas_ranges(frame.loc[frame[source] == k, target]) for k in frequent}


def pandas_check_ranges(payload, source, target, ranges):
    violating = []
    for key, category_ranges in ranges.items():
        candidates = payload[payload[source] == key]
        for r in category_ranges:
            candidates = candidates[~candidates[target].between(r["min"], r["max"])]
        violating.append(candidates.index)
    return violating




# ---- the same work with this library -------------------------------------------


def library_stats(train):
    ctrset = DataConstraintSet()
    ColStatsComputer(ctrset, train, CATEGORICAL + NUMERIC, CATEGORICAL, False).compute_stats()
    return ctrset


def library_learn_ranges(train, ctrset):
    constraints = []
    for s in CATEGORICAL:
        for t in NUMERIC:
            constraint = CategoricalNumericRangeConstraint()
            constraint.learn_constraints(source_column=ctrset.columns[s], target_column=ctrset.columns[t],
                                         training_data=train)
            constraints.append(constraint)
    return constraints


def library_check_ranges(payload, constraints):
    result_df = pd.DataFrame({"scoring_id": payload["scoring_id"]})
    return [c.check_violations(payload, result_df) for c in constraints]


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 200_000
    train = make_frame(rows, 1)
    payload = make_frame(rows, 2).assign(scoring_id=np.arange(rows))
    frame_bytes = train.memory_usage(deep=True).sum()
    rss_before = peak_rss_bytes()

    full_learn, learnt_set = timed(lambda: DataConstraintMgr().learn_constraints(
        train, CATEGORICAL + NUMERIC, CATEGORICAL, False))
    full_check, _ = timed(lambda: learnt_set.check_violations(payload))
    lib_stats, ctrset = timed(lambda: library_stats(train))
    lib_learn, constraints = timed(lambda: library_learn_ranges(train, ctrset))
    lib_check, _ = timed(lambda: library_check_ranges(payload, constraints))
    peak_growth = peak_rss_bytes() - rss_before

    pd_stats, stats = timed(lambda: pandas_column_stats(train, CATEGORICAL))
    pd_learn, learnt = timed(lambda: {(s, t): pandas_learn_ranges(train, stats, s, t)
                                      for s in CATEGORICAL for t in NUMERIC})
    pd_check, _ = timed(lambda: [pandas_check_ranges(payload, s, t, r) for (s, t), r in learnt.items()])

    print("Frame: {:,} rows x {} columns ({} numeric, {} categorical), {:.1f} MB; payload {:,} rows".format(
        rows, len(train.columns), len(NUMERIC), len(CATEGORICAL), frame_bytes / 1e6, rows))
    print("{:<44} {:>10} {:>10} {:>8}".format("step", "library s", "pandas s", "ratio"))
    for step, ours, theirs in [
        ("column statistics", lib_stats, pd_stats),
        ("categorical-numeric range learning", lib_learn, pd_learn),
        ("categorical-numeric range checking", lib_check, pd_check),
        ("all three", lib_stats + lib_learn + lib_check, pd_stats + pd_learn + pd_check),
    ]:
        print("{:<44} {:>10.3f} {:>10.3f} {:>7.1f}x".format(step, ours, theirs, theirs / ours))
    print("{:<44} {:>10.3f}".format("whole constraint set: learning", full_learn))
    print("{:<44} {:>10.3f}".format("whole constraint set: checking", full_check))
    print("Peak memory growth of the library runs: {:.1f} MB = {:.2f} x the training frame".format(
        peak_growth / 1e6, peak_growth / frame_bytes))


if __name__ == "__main__":
    main()
