"""How far users can trust the drift tools on real data: measured as a user
would, on data sets that packages ship (no download).

For each data set, constraints are learnt on a random 70 % of the rows and

1. the other 30 % are checked as they are: the share of these clean records
   that any per-record constraint flags is the false-alarm rate (goal: at
   most 2 % from 1,000 training rows, at most 5 % from 100); the training
   rows are checked too (a range constraint must flag none of them, a
   distribution constraint about its tail probability at most);
2. clean payloads of 200 records drawn from the held-out rows get the batch
   drift test: the share that raises any alarm (goal: at most 5 %); and the
   same payloads with one column scaled by 1.5, shifted by one training
   standard deviation, or with the most frequent category's share 20 points
   away from its training share: the share in which that column is found
   drifted (goal: at least 95 %);
3. a clean payload of 1,000,000 records drawn from the held-out rows (from
   the whole data set when fewer than 2,000 were held out) gets the batch
   drift test (goal: "no drift"), beside the number of per-record
   constraints that report violations on it.

Run: python benchmarks/drift_trust.py [--payloads N] [--splits N] [--sets tuned|other|all] [--only words] [--no-large]
"""

import argparse
import time

import numpy as np
import pandas as pd

from halden_tessel_utils.drift.datasets import REAL_DATA_SETS
from service.core.constraints.constants import ColumnType, ConstraintName
from service.core.constraints.manager import DataConstraintMgr

TRAIN_FRACTION = 0.7
SEED = 0
PAYLOAD_RECORDS = 200
LARGE_PAYLOAD_RECORDS = 1_000_000
#: The large payload is drawn from the held-out rows when they are at least this many.
LARGE_SOURCE_ROWS = 2000
SCALE = 1.5
SHARE_MOVE = 0.20

RANGE_TYPES = (ConstraintName.PELLICOT, ConstraintName.CAT_NUM_RANGE_CONSTRAINT)
DISTRIBUTION_TYPES = (ConstraintName.LUMIVAR, ConstraintName.CAT_NUM_DISTRIBUTION_CONSTRAINT)


def split(frame, seed=SEED):
    train = frame.sample(frac=TRAIN_FRACTION, random_state=seed)
    return train, frame.drop(train.index)


def learn(train, features, categorical):
    return DataConstraintMgr().learn_constraints(train, features, categorical, False)


def flagged_rows(constraint_set, payload):
    """(share of rows flagged by any constraint, {constraint id: share flagged})."""
    result_df, _ = constraint_set.check_violations(payload)
    marks = result_df.drop(columns="scoring_id").to_numpy() > 0
    shares = dict(zip(result_df.columns[1:], marks.mean(axis=0))) if marks.size else {}
    return (float(marks.any(axis=1).mean()) if marks.size else 0.0), shares


def self_check(constraint_set, train):
    """Largest share of training rows flagged by a range constraint and by a
    distribution constraint, with the tail probability the latter documents."""
    _, shares = flagged_rows(constraint_set, train)
    worst = {"range": 0.0, "distribution": 0.0}
    for cid, share in shares.items():
        name = constraint_set.constraints[cid].name
        kind = "range" if name in RANGE_TYPES else "distribution" if name in DISTRIBUTION_TYPES else None
        if kind:
            worst[kind] = max(worst[kind], float(share))
    return worst


# ---- batch drift on 200-record payloads ----------------------------------------


def tested_columns(constraint_set):
    """(numeric columns, categorical columns) that carry a batch drift profile."""
    numeric, categorical = [], []
    for column in constraint_set.columns.values():
        if column.profile is None:
            continue
        (categorical if column.dtype is ColumnType.CATEGORICAL else numeric).append(column.name)
    return numeric, categorical


def move_share(payload, column, train, rng):
    """The payload with the share of the training's most frequent category of
    ``column`` moved SHARE_MOVE away from its training share: down when that
    share exceeds SHARE_MOVE (records given other categories in their
    training proportions), else up (records of other categories given it)."""
    shares = train[column].value_counts(normalize=True)
    top, others = shares.index[0], shares.drop(shares.index[0])
    target = shares[top] - SHARE_MOVE if shares[top] > SHARE_MOVE and len(others) else shares[top] + SHARE_MOVE
    wanted = int(round(target * len(payload)))
    values = payload[column].to_numpy(dtype=object).copy()
    holds = np.flatnonzero(values == top)
    if len(holds) > wanted:
        chosen = rng.choice(holds, len(holds) - wanted, replace=False)
        values[chosen] = rng.choice(others.index.to_numpy(dtype=object), len(chosen),
                                    p=(others / others.sum()).to_numpy())
    else:
        rest = np.flatnonzero(values != top)
        values[rng.choice(rest, min(wanted - len(holds), len(rest)), replace=False)] = top
    drifted = payload.copy()
    drifted[column] = pd.Series(values, index=payload.index).astype(payload[column].dtype)
    return drifted


def drifted_payloads(payload, train, numeric, categorical, rng):
    """(kind, column, drifted payload) for every tested column."""
    for column in numeric:
        values = payload[column]
        yield "scale by 1.5", column, payload.assign(**{column: values * SCALE})
        yield "shift by 1 sd", column, payload.assign(**{column: values + train[column].std()})
    for column in categorical:
        yield "share moved 20 points", column, move_share(payload, column, train, rng)


def batch_rates(frame, features, categorical, payloads, splits, rng):
    """(share of clean payloads with any alarm, {drift kind: (share found, payloads)}),
    or None when the held-out rows are fewer than one payload. The payloads
    are spread over several random splits: payloads drawn from one small
    held-out part overlap, and would measure that one part only."""
    alarms, found, drawn = 0, {}, 0
    for split_seed in range(splits):
        train, held_out = split(frame, seed=SEED + split_seed)
        if len(held_out) < PAYLOAD_RECORDS:
            return None
        constraint_set = learn(train, features, categorical)
        numeric, categorical_columns = tested_columns(constraint_set)
        for _ in range(payloads // splits):
            drawn += 1
            payload = held_out.sample(PAYLOAD_RECORDS, random_state=rng.integers(2**31))
            alarms += constraint_set.check_drift(payload)["verdict"] == "drift"
            for kind, column, drifted in drifted_payloads(payload, train, numeric, categorical_columns, rng):
                verdicts = {e["column"]: e["drift"] for e in constraint_set.check_drift(drifted)["columns"]}
                hits, total = found.get(kind, (0, 0))
                found[kind] = (hits + bool(verdicts.get(column)), total + 1)
    return alarms / drawn, {kind: (hits / total, total) for kind, (hits, total) in found.items()}


def large_payload(constraint_set, frame, held_out, rng):
    """(drawn from, verdict, columns significant, columns tested, per-record
    constraints violated, constraints learnt) on LARGE_PAYLOAD_RECORDS records.
    They are drawn from the held-out rows when these are many (a sample the
    training never saw, which differs from it by sampling noise: every
    p-value is tiny, and the effect sizes must carry the verdict), else from
    the whole data set (a small held-out part would stand for its own noise,
    not for the population)."""
    source, name = (held_out, "held-out rows") if len(held_out) >= LARGE_SOURCE_ROWS else (frame, "all rows")
    payload = source.iloc[rng.integers(0, len(source), LARGE_PAYLOAD_RECORDS)].reset_index(drop=True)
    report = constraint_set.check_drift(payload)
    _, violations = constraint_set.check_violations(payload)
    significant = sum(e["significant"] for e in report["columns"])
    return ("{} ({:,})".format(name, len(source)), report["verdict"], significant, len(report["columns"]),
            len(violations), len(constraint_set.learned_constraints()))


def measure(data_set, payloads=100, splits=10, large=True):
    frame, features, categorical, _ = data_set.load()
    rng = np.random.default_rng(SEED)
    train, held_out = split(frame)
    constraint_set = learn(train, features, categorical)
    held_out_share, _ = flagged_rows(constraint_set, held_out)
    return {
        "name": data_set.name,
        "tuned": data_set.tuned,
        "train_rows": len(train),
        "held_out_rows": len(held_out),
        "constraints": len(constraint_set.learned_constraints()),
        "held_out_flagged": held_out_share,
        "training_flagged": self_check(constraint_set, train),
        "batch": batch_rates(frame, features, categorical, payloads, min(splits, payloads), rng),
        "large": large_payload(constraint_set, frame, held_out, rng) if large else None,
    }


def goal(train_rows):
    return 0.02 if train_rows >= 1000 else 0.05


def print_tables(results):
    print("Per-record constraints on clean held-out records (goal: at most 2 % flagged from 1,000")
    print("training rows, 5 % from 100); training rows flagged by their own constraints:")
    print("| data set | tuned on | training rows | constraints | held-out flagged | goal | training rows flagged by a range / distribution constraint (worst) |")
    print("|---|---|---|---|---|---|---|")
    for r in results:
        t = r["training_flagged"]
        print("| {} | {} | {:,} | {} | {:.2f} % | {:.0f} % | {:.3f} % / {:.3f} % |".format(
            r["name"], "yes" if r["tuned"] else "no", r["train_rows"], r["constraints"],
            100 * r["held_out_flagged"], 100 * goal(r["train_rows"]), 100 * t["range"], 100 * t["distribution"]))
    print()
    print("Batch drift tests on {}-record payloads (goals: at most 5 % of clean payloads raise".format(PAYLOAD_RECORDS))
    print("any alarm; the drifted column found in at least 95 %):")
    print("| data set | clean: any alarm | scale by 1.5 | shift by 1 sd | share moved 20 points |")
    print("|---|---|---|---|---|")
    for r in results:
        batch = r["batch"]
        if batch is None:
            print("| {} | held-out rows fewer than {} | | | |".format(r["name"], PAYLOAD_RECORDS))
            continue
        clean, found = batch
        cells = ["{:.1f} % ({})".format(100 * found[k][0], found[k][1]) if k in found else "no such column"
                 for k in ("scale by 1.5", "shift by 1 sd", "share moved 20 points")]
        print("| {} | {:.1f} % | {} |".format(r["name"], 100 * clean, " | ".join(cells)))
    if any(r["large"] for r in results):
        print()
        print("A clean payload of {:,} records (goal: \"no drift\"):".format(LARGE_PAYLOAD_RECORDS))
        print("| data set | drawn from | batch verdict | columns significant / tested | per-record constraints violated / learnt |")
        print("|---|---|---|---|---|")
        for r in results:
            if r["large"]:
                print("| {} | {} | {} | {} / {} | {} / {} |".format(r["name"], *r["large"]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--payloads", type=int, default=200, help="200-record payloads per data set")
    parser.add_argument("--splits", type=int, default=10, help="random training/held-out splits they come from")
    parser.add_argument("--sets", choices=("tuned", "other", "all"), default="all")
    parser.add_argument("--only", default="", help="comma-separated words: the data sets whose name holds one")
    parser.add_argument("--no-large", action="store_true", help="skip the 1,000,000-record payloads")
    args = parser.parse_args()
    words = [w.strip() for w in args.only.split(",") if w.strip()]
    chosen = [d for d in REAL_DATA_SETS if (args.sets == "all" or d.tuned == (args.sets == "tuned"))
              and (not words or any(w in d.name for w in words))]
    results = []
    for data_set in chosen:
        start = time.perf_counter()
        results.append(measure(data_set, args.payloads, args.splits, large=not args.no_large))
        print("measured {} in {:.1f} s".format(data_set.name, time.perf_counter() - start), flush=True)
    print()
    print_tables(results)


if __name__ == "__main__":
    main()
