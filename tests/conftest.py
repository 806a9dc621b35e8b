import sys
from pathlib import Path

import pytest

# The benchmarks' pandas baselines double as the tests' references.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "benchmarks"))


@pytest.fixture(scope="session")
def spark():
    """The one Spark session (local mode, two cores) that every Spark test
    shares: starting the JVM costs seconds, so it is started once, on first use."""
    from halden_tessel_utils.common.spark import local_session

    session = local_session(app_name="halden-tessel-tests")
    yield session
    session.stop()
