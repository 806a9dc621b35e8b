import os
import sys
from pathlib import Path

import pytest
from hypothesis import HealthCheck, settings

# The benchmarks' pandas baselines double as the tests' references.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "benchmarks"))

# The fuzzers run briefly and on the same inputs in the test command;
# `pytest --hypothesis-profile=fuzz` runs them on fresh random inputs,
# HT_FUZZ_EXAMPLES of them per fuzzer (default 5,000), keeping failures found
# in .hypothesis/ to replay first next time.
settings.register_profile("brief", max_examples=30, deadline=None, derandomize=True, database=None,
                          suppress_health_check=[HealthCheck.too_slow])
settings.register_profile("fuzz", max_examples=int(os.environ.get("HT_FUZZ_EXAMPLES", "5000")),
                          deadline=None, suppress_health_check=[HealthCheck.too_slow])
settings.load_profile("brief")


@pytest.fixture(scope="session")
def spark():
    """The one Spark session (local mode, two cores) that every Spark test
    shares: starting the JVM costs seconds, so it is started once, on first use."""
    from halden_tessel_utils.common.spark import local_session

    session = local_session(app_name="halden-tessel-tests")
    yield session
    session.stop()
