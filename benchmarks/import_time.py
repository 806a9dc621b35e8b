"""What importing each module of the package costs beyond importing pandas,
each in a fresh interpreter (best of a few runs), beside pandas' own import.

Run: .venv/bin/python benchmarks/import_time.py [--repeats N]
"""

import argparse
import importlib.util
import pkgutil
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
    return min(run[0] for run in runs), min(run[1] for run in runs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    results = {module: import_times(module, args.repeats) for module in modules()}
    pandas_time = min(pandas for pandas, _ in results.values())
    for module, (_, beyond) in sorted(results.items(), key=lambda item: -item[1][1]):
        print("  {:<60} {:6.3f} s beyond pandas".format(module, beyond))
    worst = max(beyond for _, beyond in results.values())
    print("pandas alone {:.3f} s; the slowest module adds {:.3f} s (ratio {:.2f} of pandas; goal: under 0.5 s)".format(
        pandas_time, worst, worst / pandas_time))


if __name__ == "__main__":
    main()
