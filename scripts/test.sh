#!/usr/bin/env bash
# Sets everything up, then runs every test: the engine's GoogleTest suite,
# plain and under AddressSanitizer + UndefinedBehaviorSanitizer, the Python
# tests of the constraint and security modules against those modules built
# with both sanitizers, then pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

cmake=.venv/bin/cmake
export PATH="$PWD/.venv/bin:$PATH"
jobs=$(nproc)

echo "== engine tests"
$cmake -S . -B build/engine-tests -G Ninja -DHT_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
$cmake --build build/engine-tests -j "$jobs"
ctest --test-dir build/engine-tests --output-on-failure -j "$jobs"

echo "== engine tests under ASan and UBSan"
$cmake -S . -B build/engine-sanitize -G Ninja -DHT_BUILD_TESTS=ON -DHT_SANITIZE=ON \
    -DCMAKE_BUILD_TYPE=Debug >/dev/null
$cmake --build build/engine-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/engine-sanitize --output-on-failure -j "$jobs"

echo "== constraint and security tests against modules built with ASan and UBSan"
scripts/sanitized_tests.sh

echo "== python tests"
.venv/bin/python -m pytest "$@"
