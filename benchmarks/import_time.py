"""What importing each module of the package costs beyond importing pandas,
each in a fresh interpreter (the median of a few runs, with the slowest run
beside it), beside pandas' own import.

Run: .venv/bin/python benchmarks/import_time.py [--repeats N] [module prefix ...]
"""

import argparse
import importlib.util
import pkgutil
import statistics
import subprocess
import sys

PACKAGES = ("service", "halden_tessel_utils")
PROBE = """
import time
start = time.perf_counter()
import pandas
middle = time.perf_counter()
import {module}
print(middle - start, time.perf_counter() - middle)
"""


def modules():
    for package in PACKAGES:
        location = importlib.util.find_spec(package).submodule_search_locations
        yield package
        for found in pkgutil.walk_packages(location, package + "."):
            if not found.name.endswith("__main__"):
                yield found.name


def import_times(module, repeats):
    runs = []
    for _ in range(repeats):
        done = subprocess.run([sys.executable, "-c", PROBE.format(module=module)],
                              capture_output=True, text=True, check=True)
        runs.append(tuple(map(float, done.stdout.split())))
    beyond = [run[1] for run in runs]
    return statistics.median(run[0] for run in runs), statistics.median(beyond), max(beyond)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("prefixes", nargs="*", help="only the modules whose names start with one of these")
    args = parser.parse_args()
    results = {}
    for module in modules():
        if not args.prefixes or module.startswith(tuple(args.prefixes)):
            results[module] = import_times(module, args.repeats)
            print("  measured {:<60} {:6.3f} s beyond pandas".format(module, results[module][1]), flush=True)
    pandas_time = statistics.median(pandas for pandas, _, _ in results.values())
    print("  {:<60} {:>8} {:>8}  (s beyond pandas)".format("module", "median", "slowest"))
    for module, (_, beyond, slowest) in sorted(results.items(), key=lambda item: -item[1][1]):
        print("  {:<60} {:8.3f} {:8.3f}".format(module, beyond, slowest))
    worst = max(beyond for _, beyond, _ in results.values())
    print("pandas alone {:.3f} s (median); the slowest module adds {:.3f} s (ratio {:.2f} of pandas; goal: under 0.5 s)".format(
        pandas_time, worst, worst / pandas_time))


if __name__ == "__main__":
    main()
