"""The extension modules' type stubs and what a type checker makes of the
README's examples: the stubs committed beside the packages are those the
modules give now (scripts/generate_stubs.py), and mypy, reading them,
finds no fault in the examples."""

import os
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# The examples leave their inputs (frames, payloads, requests) to the reader
# and await at the top level; a missing stub of our own modules still fails,
# and so does a fault inside our stubs (they are read from python/).
MYPY_CONFIG = """\
[mypy]
follow_imports = silent
disable_error_code = name-defined, top-level-await, import-untyped
"""


def run(arguments, **options):
    return subprocess.run(arguments, cwd=ROOT, capture_output=True, text=True, **options)


def test_stubs_are_those_the_modules_give():
    checked = run([sys.executable, "scripts/generate_stubs.py", "--check"])
    assert checked.returncode == 0, (
        checked.stdout + checked.stderr + "\nrun .venv/bin/python scripts/generate_stubs.py and commit the stubs")


def readme_examples():
    return re.findall(r"^```python\n(.*?)^```", (ROOT / "README.md").read_text(), re.M | re.S)


def test_readme_examples_type_check(tmp_path):
    examples = readme_examples()
    assert examples
    for number, code in enumerate(examples, start=1):
        (tmp_path / f"example_{number}.py").write_text(code)
    (tmp_path / "mypy.ini").write_text(MYPY_CONFIG)
    environment = dict(os.environ, MYPYPATH=str(ROOT / "python"))
    checked = run([sys.executable, "-m", "mypy", "--config-file", str(tmp_path / "mypy.ini"),
                   "--cache-dir", str(tmp_path / "cache"), str(tmp_path)], env=environment)
    assert checked.returncode == 0, checked.stdout + checked.stderr
