"""Writes the type stubs (.pyi) of every extension module the build declares
(modules/CMakeLists.txt) beside its package in python/, and the py.typed
markers of both packages, from the installed modules (nanobind's stubgen).
With --check, writes nothing and lists the stubs that differ from what the
modules would give now (exit status 1 when any does).

Run after changing a module's bindings: .venv/bin/python scripts/generate_stubs.py
"""

import argparse
import importlib
import inspect
import pathlib
import re
import sys
import tempfile

from nanobind.stubgen import StubGen

ROOT = pathlib.Path(__file__).resolve().parent.parent
PACKAGES = ROOT / "python"
MARKERS = [PACKAGES / "service" / "py.typed", PACKAGES / "halden_tessel_utils" / "py.typed"]


def declared_modules():
    """The dotted names of the extension modules, in the build's order."""
    text = (ROOT / "modules" / "CMakeLists.txt").read_text()
    return re.findall(r"^ht_add_module\((\S+) ", text, re.M)


def stub_path(folder, module):
    return folder.joinpath(*module.split(".")).with_suffix(".pyi")


# stubgen cannot see through a classmethod made of a compiled function: it
# writes (*args, **kwargs), which a type checker reads as (cls, ...) for every
# argument, and the real signature as the docstring's first line.
UNSEEN_CLASSMETHOD = re.compile(
    r'(@classmethod\n\s+def (\w+))\(\*args, \*\*kwargs\) -> Any:\n(\s+""")\n\s+\2\((.*)\) -> (.*)\n\n')


# A coroutine function written in C++ wraps the nanobind function that starts
# its body (__wrapped__); stubgen would name the wrapper's type, which no stub
# defines. It is written as the `async def` that it stands for, a method's
# first parameter named self.
FIRST_PARAMETER = re.compile(r"\(\w+: [^,)]*(?:, /(?=\)))?")


class Stubs(StubGen):
    def put(self, value, name=None, parent=None):
        wrapped = getattr(value, "__wrapped__", None)
        if not (inspect.iscoroutinefunction(value) and type(wrapped).__module__ == "nanobind"):
            return super().put(value, name, parent)
        written, self.output = self.output, ""
        self.put_nb_func(wrapped, name)
        text = re.sub(r"^[ \t]*@staticmethod\n", "", self.output, flags=re.M)
        if isinstance(parent, type):
            text = FIRST_PARAMETER.sub("(self", text, count=1)
        self.output = written + re.sub(r"^([ \t]*)def ", r"\1async def ", text, flags=re.M)


def stub_text(module):
    """The stub of one extension module, private members included (the
    library's own Python calls some of them)."""
    imported = importlib.import_module(module)
    generator = Stubs(imported, include_private=True, quiet=True)
    generator.put(imported)
    return UNSEEN_CLASSMETHOD.sub(r"\1(\4) -> \5:\n\3\n", generator.get())


def generate(folder):
    """Writes every module's stub under `folder`; returns their paths."""
    paths = []
    for module in declared_modules():
        path = stub_path(folder, module)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(stub_text(module), encoding="utf-8")
        paths.append(path)
    return paths


def stale_stubs():
    """The committed stubs (and markers) that differ from freshly generated ones."""
    with tempfile.TemporaryDirectory() as scratch:
        fresh = generate(pathlib.Path(scratch))
        stale = []
        for path in fresh:
            committed = PACKAGES / path.relative_to(scratch)
            if not committed.exists() or committed.read_text() != path.read_text():
                stale.append(str(committed.relative_to(ROOT)))
    return stale + [str(m.relative_to(ROOT)) for m in MARKERS if not m.exists()]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="only list the stubs that are out of date")
    args = parser.parse_args()
    if args.check:
        stale = stale_stubs()
        for path in stale:
            print(f"out of date: {path}")
        return 1 if stale else 0
    for path in generate(PACKAGES):
        print(f"wrote {path.relative_to(ROOT)}")
    for marker in MARKERS:
        marker.touch()
    return 0


if __name__ == "__main__":
    sys.exit(main())
