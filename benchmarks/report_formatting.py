"""Formatting the drift report of a 1,000,000-row check, beside the check
itself, the straightforward pandas expression of the same summary counts,
and the row-by-row loop the report used to run, in one process.

Run: .venv/bin/python benchmarks/report_formatting.py [--rows N]
"""

import argparse
import time

import numpy as np
import pandas as pd

from halden_tessel_utils.drift.report import format_report
from service.core.constraints.manager import DataConstraintMgr


def frames(rows, rng):
    def frame(n, drift):
        region = np.array(["north", "south", "east", "west", "centre"], dtype=object)[rng.integers(0, 5, n)]
        plan = np.array(["basic", "plus", "pro"], dtype=object)[rng.integers(0, 3, n)]
        if drift:
            plan[rng.random(n) < 0.05] = "trial"  # unseen values
        return pd.DataFrame({
            "region": region,
            "plan": plan,
            "income": rng.lognormal(10, 0.5 + 0.1 * drift, n),
            "age": rng.normal(45, 12 + 4 * drift, n),
        })

    payload = frame(rows, True)
    payload.insert(0, "scoring_id", np.arange(rows))
    return frame(100_000, False), payload


def pandas_summary(result_df, violations, max_records):
    """The report's numbers with plain pandas: violating records, per constraint, per column, the first records."""
    marks = result_df[[c for c in result_df.columns if c in violations]].astype(bool)
    violating = marks.any(axis=1)
    per_constraint = marks.sum().sort_values(ascending=False)
    columns = {}
    for constraint_id, record in violations.items():
        for column in record["columns"]:
            columns.setdefault(column, []).append(constraint_id)
    per_column = {column: int(marks[ids].any(axis=1).sum()) for column, ids in columns.items()}
    first = result_df.loc[violating, "scoring_id"].head(max_records).tolist()
    return int(violating.sum()), per_constraint, per_column, first


def row_by_row(result_df, violations):
    """The loop over every row of the marker table that the report used to run."""
    marked = [column for column in result_df.columns if column in violations]
    records = {}
    for scoring_id, row in zip(result_df["scoring_id"], result_df[marked].to_numpy()):
        ids = [constraint_id for constraint_id, mark in zip(marked, row) if mark == 1]
        if ids:
            records[scoring_id] = ids
    return records


def timed(work):
    start = time.perf_counter()
    result = work()
    return time.perf_counter() - start, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    args = parser.parse_args()

    training, payload = frames(args.rows, np.random.default_rng(0))
    constraint_set = DataConstraintMgr().learn_constraints(
        training, list(training.columns), ["region", "plan"], False)
    baseline = {"records": len(training), "violating": 0, "columns": {}}

    check_time, (result_df, violations) = timed(lambda: constraint_set.check_violations(payload))
    ours, lines = timed(lambda: format_report(result_df, violations, 10, payload, constraint_set.constraints, baseline))
    theirs, (violating, _, _, _) = timed(lambda: pandas_summary(result_df, violations, 10))
    loop, records = timed(lambda: row_by_row(result_df, violations))
    assert violating == len(records) and "{} violate at least one".format(violating) in lines[0]

    print("{:,} payload records, {} learnt constraints, {:,} violating".format(
        len(payload), len(constraint_set.learned_constraints()), violating))
    print("  check                    {:8.3f} s".format(check_time))
    print("  report (ours)            {:8.3f} s   {:5.1f} % of the check".format(ours, 100 * ours / check_time))
    print("  pandas summary counts    {:8.3f} s   ratio pandas / ours {:5.2f}".format(theirs, theirs / ours))
    print("  row-by-row loop (before) {:8.3f} s   ratio loop / ours {:5.1f}".format(loop, loop / ours))


if __name__ == "__main__":
    main()
