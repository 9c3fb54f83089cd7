#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build runs all tests, the
# ASan+UBSan build the unit tests, the ThreadSanitizer build the unit tests of threaded code.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash tools/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHB_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j "$jobs"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHB_SANITIZE=thread >/dev/null
cmake --build build-tsan -j "$jobs" --target tsan_tests

rc=0
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 || rc=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs" --timeout 600 || rc=1
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan -L tsan --output-on-failure -j "$jobs" --timeout 600 || rc=1
exit $rc
