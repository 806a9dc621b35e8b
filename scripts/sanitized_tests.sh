#!/usr/bin/env bash
# Builds the constraint and security extension modules with AddressSanitizer
# and UndefinedBehaviorSanitizer, stages them beside a copy of the Python
# packages and runs those modules' Python tests against them: a memory fault
# or undefined behaviour in a module aborts the run and fails it.
# Arguments go to pytest (default: the constraint and security tests).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake=.venv/bin/cmake
build=build/modules-sanitize
stage=build/sanitized-packages

modules=(
    service.core.constraints._kernels
    service.core.constraints.util
    service.core.constraints.stelvane
    service.core.constraints.corbanel
    service.core.constraints.lumivar
    service.core.constraints._category_kernels
    service.core.constraints.learner
    halden_tessel_utils.common.security.authenticator
    halden_tessel_utils.common.security.trevisk
)
$cmake -S . -B "$build" -G Ninja -DHT_BUILD_PYTHON=ON -DHT_SANITIZE=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE="$PWD/.venv/bin/python" >/dev/null
$cmake --build "$build" -j "$(nproc)" --target "${modules[@]//./_}"

rm -rf "$stage"
cp -r python "$stage"
for module in "${modules[@]}"; do
    package_dir=$(dirname "${module//.//}")  # each module is built in its package's folder
    cp "$build/modules/$package_dir/${module##*.}".cpython-*.so "$stage/$package_dir/"
done

# The interpreter is not built with the sanitizers: their runtime is loaded
# first. Python's own allocator is switched off so that the address
# sanitizer sees every object; leaks are not reported (the interpreter keeps
# objects until exit by design).
runtime="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
# The drift accuracy measurement learns from 54,000 records: too slow here,
# and its code paths are those of the smaller tests.
tests=("$@")
[ ${#tests[@]} -gt 0 ] || tests=(-q -p no:cacheprovider tests/service/core/constraints
                                 tests/halden_tessel_utils/common/security
                                 --ignore=tests/service/core/constraints/test_drift_accuracy.py)
LD_PRELOAD="$runtime" PYTHONMALLOC=malloc PYTHONPATH="$stage:scripts/sanitizer_site" \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:detect_odr_violation=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    .venv/bin/python -m pytest "${tests[@]}"
