#!/usr/bin/env bash
# Sets up everything the project needs on a fresh machine: the system
# libraries of the C++ engine, a Python 3.12 virtual environment with pinned
# packages, and an editable install of the package that rebuilds its
# extension modules on import.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! dpkg -s libgtest-dev libboost-dev >/dev/null 2>&1; then
    echo "Installing libgtest-dev and libboost-dev ..."
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libgtest-dev libboost-dev >/dev/null
fi

# Spark 4 runs on Java 17 or later ("1.8" style versions are older ones).
java_version=$( (java -XshowSettings:properties -version 2>&1 || true) | sed -n 's/^ *java.specification.version = //p')
if [ -z "$java_version" ] || [ "${java_version%%.*}" -lt 17 ]; then
    echo "Installing a Java 17 runtime for Spark ..."
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq openjdk-17-jre-headless >/dev/null
fi

python312=""
for candidate in "${HT_PYTHON:-}" "$HOME"/.pyenv/versions/3.12*/bin/python python3.12; do
    # A pyenv shim may exist without the version being active: try each one.
    if [ -n "$candidate" ] && "$candidate" -c 'import sys; assert sys.version_info[:2] == (3, 12)' 2>/dev/null; then
        python312=$(command -v "$candidate")
        break
    fi
done
if [ -z "$python312" ]; then
    echo "Python 3.12 was not found; set HT_PYTHON to its interpreter." >&2
    exit 1
fi

if [ ! -x .venv/bin/python ]; then
    "$python312" -m venv .venv
fi
.venv/bin/python -m pip install -q --disable-pip-version-check -r requirements.txt
.venv/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation \
    -Ceditable.rebuild=true -Cbuild-dir=build/dev -e .
