"""The service package stands on its own: importing its modules, and
writing a drift archive with DriftDetectionModel.create_model_tar, loads
nothing of halden_tessel_utils (which builds on service, not the other way)."""

import subprocess
import sys

PROGRAM = """
import importlib, pkgutil, sys, tempfile
import service
for module in pkgutil.walk_packages(service.__path__, "service."):
    importlib.import_module(module.name)
from service.core.entity.drift_detection_model import DriftDetectionModel
with tempfile.TemporaryDirectory() as folder:
    DriftDetectionModel.create_model_tar(None, {"version": "0.02"}, None, folder)
print(sorted(name for name in sys.modules if name.split(".")[0] == "halden_tessel_utils"))
"""


def test_service_loads_nothing_of_halden_tessel_utils():
    run = subprocess.run([sys.executable, "-c", PROGRAM], capture_output=True, text=True, check=True)
    assert run.stdout.strip() == "[]"
