import sys
from pathlib import Path

# The benchmarks' pandas baselines double as the tests' references.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "benchmarks"))
