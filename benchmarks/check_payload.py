"""Checking a 1,000,000-row payload against a learnt numeric distribution
constraint and a learnt categorical-numeric range constraint, against the
straightforward pandas implementation of the same checks and one numpy pass
over the payload column; then the numeric distribution check with text
scoring ids ("tx-0000001") against integer ones, and against the floor any
implementation pays (one pass over the column plus adding one column to the
result frame).

Run: .venv/bin/python benchmarks/check_payload.py [--rows N] [--clock cpu]
(--clock cpu times with the process's cpu time: steadier on a shared machine)
"""

import argparse
import time

import numpy as np
import pandas as pd

import pandas_reference as reference
from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType
from service.core.constraints.corbanel import CategoricalNumericRangeConstraint
from service.core.constraints.lumivar import NumericDistributionConstraint


clock = time.perf_counter


def best_of(repeats, work, prepare=lambda: None):
    """The fastest of several runs, in seconds; `prepare` (untimed) makes each run's input."""
    times = []
    for _ in range(repeats):
        argument = prepare()
        start = clock()
        work(argument)
        times.append(clock() - start)
    return min(times)


def frames(rows, rng):
    categories = np.array(["north", "south", "east", "west", "centre"], dtype=object)
    training = pd.DataFrame({
        "region": categories[rng.integers(0, 5, 100_000)],
        "income": rng.lognormal(10, 0.5, 100_000),
    })
    payload = pd.DataFrame({
        "region": categories[rng.integers(0, 5, rows)],
        "income": rng.lognormal(10, 0.55, rows),  # a little drift: some rows violate
        "scoring_id": np.arange(rows),
    })
    return training, payload


def learn(training):
    region = DataColumn("region", ColumnType.CATEGORICAL).compute_stats(training)
    income = DataColumn("income", ColumnType.NUMERIC_CONTINUOUS).compute_stats(training)
    distribution = NumericDistributionConstraint()
    distribution.learn_constraints(income, training)
    ranges = CategoricalNumericRangeConstraint()
    ranges.learn_constraints(source_column=region, target_column=income, training_data=training)
    return distribution, ranges


def compare(name, constraint, baseline, numpy_pass, payload, repeats):
    fresh = lambda: pd.DataFrame({"scoring_id": payload["scoring_id"]})
    ours_result, theirs_result = fresh(), fresh()
    assert constraint.check_violations(payload, ours_result) == baseline(constraint, payload, theirs_result)
    pd.testing.assert_frame_equal(ours_result, theirs_result)
    marked = int(ours_result[constraint.id].notna().sum()) if constraint.id in ours_result else 0

    ours = best_of(repeats, lambda result: constraint.check_violations(payload, result), fresh)
    theirs = best_of(1, lambda result: baseline(constraint, payload, result), fresh)
    numpy_time = best_of(repeats, lambda _: numpy_pass())
    print(f"{name}: {len(payload):,} rows, {marked:,} marked")
    print(f"  ours   {ours * 1000:9.1f} ms")
    print(f"  pandas {theirs * 1000:9.1f} ms   ratio {theirs / ours:7.1f}x faster")
    print(f"  numpy  {numpy_time * 1000:9.1f} ms   ours / one numpy pass {ours / numpy_time:5.1f}")
    return ours, theirs, numpy_time


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--clock", choices=["wall", "cpu"], default="wall")
    args = parser.parse_args()
    global clock
    clock = time.process_time if args.clock == "cpu" else time.perf_counter

    training, payload = frames(args.rows, np.random.default_rng(0))
    distribution, ranges = learn(training)
    income = payload["income"].to_numpy()
    lower, upper = distribution.distribution["lower"], distribution.distribution["upper"]

    compare("numeric distribution", distribution, reference.check_numeric_distribution,
            lambda: (income < lower) | (income > upper), payload, args.repeats)
    compare("categorical-numeric range", ranges, reference.check_categorical_numeric_range,
            lambda: (income < lower) | (income > upper), payload, args.repeats)

    # Text ids: the same check, the ids matched by their hashes.
    text_payload = payload.assign(scoring_id=[f"tx-{i:07d}" for i in range(len(payload))])
    times = {}
    for name, frame in [("integer ids", payload), ("text ids", text_payload)]:
        fresh = lambda frame=frame: pd.DataFrame({"scoring_id": frame["scoring_id"]})
        times[name] = best_of(args.repeats, lambda result, frame=frame: distribution.check_violations(frame, result),
                              fresh)

    def floor(result):
        marks = (income < lower) | (income > upper)
        result["floor"] = np.where(marks, 1.0, np.nan)

    floor_time = best_of(args.repeats, floor, lambda: pd.DataFrame({"scoring_id": text_payload["scoring_id"]}))
    print(f"numeric distribution by id kind: {len(payload):,} rows")
    print(f"  integer ids {times['integer ids'] * 1000:9.1f} ms")
    print(f"  text ids    {times['text ids'] * 1000:9.1f} ms   text / integer {times['text ids'] / times['integer ids']:5.2f}")
    print(f"  floor       {floor_time * 1000:9.1f} ms   text ids / floor {times['text ids'] / floor_time:5.2f}")


if __name__ == "__main__":
    main()
