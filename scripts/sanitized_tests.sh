#!/usr/bin/env bash
# Builds the constraint (service and batch) and security extension modules
# with AddressSanitizer and UndefinedBehaviorSanitizer, stages them beside a
# copy of the Python
# packages and runs those modules' Python tests against them: a memory fault
# or undefined behaviour in a module aborts the run and fails it.
# Arguments go to pytest (default: the constraint and security tests).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake=.venv/bin/cmake
build=build/modules-sanitize
stage=build/sanitized-packages

# Every module of the constraint and security packages, as the build declares
# them: a module added there is sanitized here without another edit.
mapfile -t modules < <(sed -nE \
    's/^ht_add_module\(((service\.core|halden_tessel_utils\.common\.security|halden_tessel_utils\.drift\.batch)\.[A-Za-z0-9_.]+) .*/\1/p' \
    modules/CMakeLists.txt)
$cmake -S . -B "$build" -G Ninja -DHT_BUILD_PYTHON=ON -DHT_SANITIZE=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE="$PWD/.venv/bin/python" >/dev/null
$cmake --build "$build" -j "$(nproc)" --target "${modules[@]//./_}"

rm -rf "$stage"
cp -r python "$stage"
# The other modules come from the project's own install (regular or
# editable), so that anything the tests import is there.
.venv/bin/python - "$stage" "${modules[@]}" <<'PY'
import importlib.util, pathlib, re, shutil, sys
stage, sanitized = pathlib.Path(sys.argv[1]), set(sys.argv[2:])
declared = re.findall(r"^ht_add_module\((\S+) ", pathlib.Path("modules/CMakeLists.txt").read_text(), re.M)
for module in declared:
    if module not in sanitized:
        origin = importlib.util.find_spec(module).origin
        shutil.copy(origin, stage.joinpath(*module.split(".")[:-1]))
PY
for module in "${modules[@]}"; do
    package_dir=$(dirname "${module//.//}")  # each module is built in its package's folder
    cp "$build/modules/$package_dir/${module##*.}".cpython-*.so "$stage/$package_dir/"
done
# The modules' shared nanobind runtime, built with the sanitizers too: every
# module of the stage, sanitized or not, finds it beside the packages.
cp -r "$build/modules/halden_tessel.libs" "$stage/"

# The interpreter is not built with the sanitizers: their runtime is loaded
# first. Python's own allocator is switched off so that the address
# sanitizer sees every object; leaks are not reported (the interpreter keeps
# objects until exit by design).
runtime="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
# The drift accuracy measurement learns from 54,000 records: too slow here,
# and its code paths are those of the smaller tests.
# The batch constraint modules are checked through their tests that need no
# Spark: a JVM does not run with the sanitizers' runtime preloaded.
batch_tests=(tests/halden_tessel_utils/drift/batch/test_batch_agreement_with_pandas.py
             tests/halden_tessel_utils/drift/batch/test_batch_vocabulary.py
             tests/halden_tessel_utils/drift/batch/test_one_pass_packed.py
             tests/halden_tessel_utils/drift/batch/test_one_pass_partition.py
             tests/halden_tessel_utils/drift/batch/test_one_pass_results.py)
tests=("$@")
[ ${#tests[@]} -gt 0 ] || tests=(-q -p no:cacheprovider tests/service/core/constraints
                                 tests/halden_tessel_utils/common/security
                                 tests/test_extension_runtime.py
                                 "${batch_tests[@]}"
                                 --ignore=tests/service/core/constraints/test_drift_accuracy.py)
LD_PRELOAD="$runtime" PYTHONMALLOC=malloc PYTHONPATH="$stage:scripts/sanitizer_site" \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:detect_odr_violation=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    .venv/bin/python -m pytest "${tests[@]}"
