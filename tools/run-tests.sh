#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build runs all tests, the
# ASan+UBSan build the unit tests, the ThreadSanitizer build the unit tests of threaded code.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash tools/install-deps.sh
jobs=$(nproc)
# Line tables only (-g1): the stack traces of a failure keep their files and lines, and every
# build compiles about a quarter faster than with full debug information.
dbg=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
     -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DCMAKE_C_FLAGS_DEBUG="-g1")
# Prints how long the run has taken so far, to see which phase costs what.
phase() { echo "== ${SECONDS}s: $*"; phase_name="$*"; }

phase "normal build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${dbg[@]}" >/dev/null
cmake --build build -j "$jobs"
phase "ASan/UBSan build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHB_SANITIZE=address,undefined "${dbg[@]}" >/dev/null
cmake --build build-asan -j "$jobs"
phase "TSan build"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHB_SANITIZE=thread "${dbg[@]}" >/dev/null
cmake --build build-tsan -j "$jobs" --target tsan_tests

rc=0
passed=0
failed=0
failed_names=()
flaky_names=()
# Runs one ctest pass and adds its counts to the totals.
run_ctest() {
  local out
  out=$(mktemp)
  "$@" 2>&1 | tee "$out"
  local st=${PIPESTATUS[0]}
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$out" | tail -1)
  if [[ $line =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  fi
  # ctest lists the failed tests after its summary ("  12 - name (Failed)"); keep them for the end.
  local name
  while IFS= read -r name; do failed_names+=("$name"); done < <(
    sed -n '/The following tests FAILED:/,$p' "$out" | grep -E '^[[:space:]]+[0-9]+ - ' | sed 's/^[[:space:]]*//')
  # A test that failed and then passed on its second run is flaky: named in the summary.
  while IFS= read -r name; do flaky_names+=("$name ($phase_name)"); done < <(
    comm -12 <(sed -nE 's/^.*Test +#[0-9]+: ([^ ]+) \.+\*\*\*.*$/\1/p' "$out" | sort -u) \
             <(sed -nE 's/^.*Test +#[0-9]+: ([^ ]+) \.+ +Passed.*$/\1/p' "$out" | sort -u))
  rm -f "$out"
  return "$st"
}
# A test that fails is run once more; one that passes then is counted as passed and listed as
# flaky in the summary. The first failure stays in the log above the summary.
retry=(--repeat until-pass:2)
phase "unit tests"
run_ctest ctest --test-dir build -LE e2e --output-on-failure "${retry[@]}" -j "$jobs" --timeout 600 || rc=1
# End-to-end runs against real peers one at a time: they capture on loopback and hold ports.
phase "e2e tests"
run_ctest ctest --test-dir build -L e2e --output-on-failure "${retry[@]}" --timeout 900 || rc=1
phase "ASan/UBSan tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest ctest --test-dir build-asan -L unit --output-on-failure "${retry[@]}" -j "$jobs" --timeout 600 || rc=1
phase "TSan tests"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_ctest ctest --test-dir build-tsan -L tsan --output-on-failure "${retry[@]}" -j "$jobs" --timeout 600 || rc=1
phase "fuzz"
# Fuzz targets (clang, libFuzzer), each for a bounded time, one per core (nothing else runs by
# then). Each target gets 30 s where four or more run at once; on a smaller machine the time per
# target shrinks with the cores (at least 8 s), so the phase takes about as long there.
fuzz_jobs=$jobs
fuzz_secs=$(( fuzz_jobs >= 4 ? 30 : (30 * fuzz_jobs / 4 > 8 ? 30 * fuzz_jobs / 4 : 8) ))
if FUZZ_JOBS=$fuzz_jobs FUZZ_SECONDS=${FUZZ_SECONDS:-$fuzz_secs} bash tests/fuzz/run.sh; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  failed_names+=("fuzz (see above)")
  rc=1
fi
phase "done"
echo
echo "tests: $passed passed, $failed failed, ${#flaky_names[@]} flaky (passed only on their second run)"
for name in "${failed_names[@]}"; do echo "failed: $name"; done
for name in "${flaky_names[@]}"; do echo "flaky: $name"; done
exit $rc
