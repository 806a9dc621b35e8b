"""The extension modules share one nanobind runtime: a shared library in
halden_tessel.libs/ beside the packages, which every module names as a
dependency and finds from its own folder, and which a process loads once."""

import json
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
RUNTIME = "libhalden_tessel_nanobind.so"

# Imports the modules named in argv in a fresh process; prints their files
# and the nanobind libraries mapped into the process.
SCRIPT = """
import importlib, json, sys
files = {name: importlib.import_module(name).__file__ for name in sys.argv[1:]}
with open("/proc/self/maps") as maps:
    runtimes = sorted({line.split()[-1] for line in maps if "nanobind" in line.rsplit("/", 1)[-1]})
print(json.dumps({"files": files, "runtimes": runtimes}))
"""


def declared_modules():
    return re.findall(r"^ht_add_module\((\S+) ", (ROOT / "modules" / "CMakeLists.txt").read_text(), re.M)


def test_the_modules_share_one_runtime():
    modules = declared_modules()
    assert modules
    run = subprocess.run([sys.executable, "-c", SCRIPT, *modules], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    loaded = json.loads(run.stdout)
    assert [Path(path).name for path in loaded["runtimes"]] == [RUNTIME]
    runtime = Path(loaded["runtimes"][0])
    for name, file in loaded["files"].items():
        binary = Path(file)
        beside_packages = binary.parents[name.count(".")] / "halden_tessel.libs" / RUNTIME
        assert runtime == beside_packages, name
        content = binary.read_bytes()
        assert RUNTIME.encode() + b"\0" in content, f"{name} does not link the shared runtime"
        assert b"__nb_internals" not in content, f"{name} carries a nanobind runtime of its own"
