"""The one-pass learner's partition function on 1,000,000 rows (5 numeric
columns with their bucket columns, 5 categorical columns; 25
categorical-numeric pairs, 10 categorical-categorical pairs) beside the
straightforward pandas implementation of the same pass
(``one_pass_pandas_reference.py``), and the peak memory of a partition call
at two partition sizes.

Run: python benchmarks/one_pass_partition.py [rows] [pandas_rows]
"""

import itertools
import json
import subprocess
import sys
import time

import numpy as np

from halden_tessel_utils.drift.batch.constraints.quillmer import UnifiedConstraintLearner
from one_pass_pandas_reference import partition_records

NUMERIC = ["n{}".format(i) for i in range(5)]
CATEGORICAL = ["c{}".format(i) for i in range(5)]
BUCKET_COUNT = 50


class Numeric:
    def __init__(self, name):
        self.name = name


def configuration():
    columns = CATEGORICAL + NUMERIC + ["{}_buckets".format(n) for n in NUMERIC]
    return dict(
        columns=columns,
        bucket_columns=["{}_buckets".format(n) for n in NUMERIC],
        buckets={n: [(float(b), float(b + 1)) for b in range(BUCKET_COUNT)] for n in NUMERIC},
        categorical_columns=CATEGORICAL,
        categorical_categories={c: ["v{}".format(k) for k in range(4 + i)] for i, c in enumerate(CATEGORICAL)},
        numerical_range_columns=[Numeric(n) for n in NUMERIC],
        catcat_distribution_columns=list(itertools.combinations(CATEGORICAL, 2)),
    )


def make_rows(count, seed=0):
    """Rows as Spark hands them to a partition function: tuples of Python
    values, text categories, float values and float bucket indices."""
    rng = np.random.default_rng(seed)
    cats = [rng.choice(["v{}".format(k) for k in range(5 + i)], count).tolist() for i in range(5)]
    values = [rng.uniform(0, BUCKET_COUNT, count) for _ in NUMERIC]
    buckets = [np.floor(v).tolist() for v in values]
    return list(zip(*cats, *[v.tolist() for v in values], *buckets))


def timed(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def parsed(records):
    return [{"pellicot": json.loads(r["pellicot"])} if "pellicot" in r else r for r in records]


def lazy_rows(count):
    for start in range(0, count, 10000):
        yield from make_rows(min(10000, count - start), seed=start)


def memory_probe(count, summary):
    """Prints the peak resident memory (MB) of one partition call (or one
    partition summary) over ``count`` rows made lazily, and the number of records."""
    learner = UnifiedConstraintLearner(**configuration())
    records = (learner.partition_summary if summary else learner)(lazy_rows(count))
    # The high-water mark of this process's memory (ru_maxrss would count the
    # parent's pages that the child shared before it ran this interpreter).
    with open("/proc/self/status") as status:
        peak_kb = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
    print(peak_kb / 1024, len(records))


def peak_memory(rows, summary):
    """Peak resident memory (MB) of a fresh process that runs one partition call."""
    script = "import sys; sys.path.insert(0, 'benchmarks'); import one_pass_partition as b; b.memory_probe({}, {})"
    output = subprocess.run([sys.executable, "-c", script.format(rows, summary)], capture_output=True, text=True,
                            check=True).stdout
    peak, records = output.split()
    return float(peak), int(records)


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    pandas_rows = int(sys.argv[2]) if len(sys.argv) > 2 else 200_000
    settings = configuration()
    learner = UnifiedConstraintLearner(**settings)
    data = make_rows(rows)
    cells = rows * len(settings["columns"])
    cpu = time.process_time()
    ours, records = timed(lambda: learner(iter(data)))
    cpu = time.process_time() - cpu
    theirs, reference = timed(lambda: partition_records(iter(data[:pandas_rows]), *settings.values()))
    assert parsed(records[: len(reference)]) == parsed(reference), "the records differ from the pandas steps"
    ours_per_row = ours / rows
    theirs_per_row = theirs / pandas_rows
    print("partition pass, {:,} rows x {} columns ({} records)".format(rows, len(settings["columns"]), len(records)))
    print("  ours:   {:.2f} s ({:.2f} s of CPU), {:.1f} million cells/s per core".format(ours, cpu, cells / cpu / 1e6))
    print("  pandas: {:.2f} s for {:,} rows ({:.2f} s per million rows)".format(theirs, pandas_rows, theirs_per_row * 1e6))
    print("  faster: {:.1f}x".format(theirs_per_row / ours_per_row))
    for summary, label in ((False, "partition call"), (True, "partition summary")):
        for size in (100_000, 1_000_000):
            peak, count = peak_memory(size, summary)
            print("  peak memory of a {} over {:,} rows: {:.0f} MB ({} records)".format(label, size, peak, count))


if __name__ == "__main__":
    main()
