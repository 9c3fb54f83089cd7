#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build runs all tests, the
# ASan+UBSan build the unit tests, the ThreadSanitizer build the unit tests of threaded code.
#
# RUN_TESTS_PHASES picks phases (default: all of "unit e2e asan tsan fuzz"); only the builds
# they need are made. RUN_TESTS_FILTER is a ctest -R expression for the ctest phases.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash tools/install-deps.sh
jobs=$(nproc)
phases=" ${RUN_TESTS_PHASES:-unit e2e asan tsan fuzz} "
want() { [[ $phases == *" $1 "* ]]; }
filter=()
[[ -z ${RUN_TESTS_FILTER:-} ]] || filter=(-R "$RUN_TESTS_FILTER")
# Line tables only (-g1): the stack traces of a failure keep their files and lines, and every
# build compiles about a quarter faster than with full debug information.
dbg=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
     -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DCMAKE_C_FLAGS_DEBUG="-g1")
# Each phase's time, printed before the summary.
times=()
phase_start=$SECONDS
phase_name=
phase() {
  [[ -z $phase_name ]] || times+=("$phase_name: $((SECONDS - phase_start)) s")
  echo "== ${SECONDS}s: $*"
  phase_name="$*"
  phase_start=$SECONDS
}

if want unit || want e2e; then
  phase "normal build"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${dbg[@]}" >/dev/null
  cmake --build build -j "$jobs"
fi
if want asan; then
  phase "ASan/UBSan build"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHB_SANITIZE=address,undefined "${dbg[@]}" >/dev/null
  cmake --build build-asan -j "$jobs" --target unit_tests
fi
if want tsan; then
  phase "TSan build"
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHB_SANITIZE=thread "${dbg[@]}" >/dev/null
  cmake --build build-tsan -j "$jobs" --target tsan_tests
fi

# Every ctest pass adds to one tally (tools/test_report.py): passed, failed, skipped with their
# reasons, and flaky (failed, then passed on the retry). With CI=true a flaky test fails the run
# and a skip must give a reason listed in tests/skip-reasons.txt.
report=$(mktemp -d)
trap 'rm -rf "$report"' EXIT
tally=$report/tally.json
run_ctest() {
  local n=$((${n_pass:-0} + 1)) st
  n_pass=$n
  "$@" "${filter[@]}" --no-tests=error --output-junit "$report/$n.xml" \
    --test-output-size-passed 16384 --test-output-truncation head 2>&1 | tee "$report/$n.log"
  st=${PIPESTATUS[0]}
  python3 tools/test_report.py add "$tally" "$phase_name" "$report/$n.xml" "$report/$n.log" "$st"
  return "$st"
}
# A failing test runs once more: the first failure stays in the log above the summary, and the
# summary names the test flaky (in CI the run fails all the same).
retry=(--repeat until-pass:2)
if want unit; then
  phase "unit tests"
  run_ctest ctest --test-dir build -LE e2e --output-on-failure "${retry[@]}" -j "$jobs" --timeout 600 || true
fi
if want e2e; then
  # End-to-end tests hold loopback addresses and ports: each runs in a network namespace of its
  # own (tests/e2e/netns_run.sh) where the system allows one, and then they run side by side, one
  # job per core, the busy or timed ones holding more cores (tests/e2e/CMakeLists.txt); otherwise
  # one at a time.
  phase "e2e tests"
  e2e_jobs=1
  if bash tests/e2e/netns_run.sh --check; then e2e_jobs=$jobs; fi
  echo "e2e: $e2e_jobs at a time"
  run_ctest ctest --test-dir build -L e2e --output-on-failure "${retry[@]}" -j "$e2e_jobs" --timeout 900 || true
fi
if want asan; then
  phase "ASan/UBSan tests"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest ctest --test-dir build-asan -L unit --output-on-failure "${retry[@]}" -j "$jobs" --timeout 600 || true
fi
if want tsan; then
  phase "TSan tests"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run_ctest ctest --test-dir build-tsan -L tsan --output-on-failure "${retry[@]}" -j "$jobs" --timeout 600 || true
fi
if want fuzz; then
  phase "fuzz"
  # Fuzz targets (clang, libFuzzer), each for a bounded time, one per core (nothing else runs by
  # then). Each target gets 30 s where four or more run at once; on a smaller machine the time
  # per target shrinks with the cores (at least 8 s), so the phase takes about as long there.
  fuzz_jobs=$jobs
  fuzz_secs=$(( fuzz_jobs >= 4 ? 30 : (30 * fuzz_jobs / 4 > 8 ? 30 * fuzz_jobs / 4 : 8) ))
  if FUZZ_JOBS=$fuzz_jobs FUZZ_SECONDS=${FUZZ_SECONDS:-$fuzz_secs} bash tests/fuzz/run.sh; then
    python3 tools/test_report.py result "$tally" fuzz "fuzz targets" ok
  else
    python3 tools/test_report.py result "$tally" fuzz "fuzz targets (see above)" fail
  fi
fi
phase "done"
echo
for t in "${times[@]}"; do echo "phase time: $t"; done
# The last line is the count CI reads: "tests: N passed, N failed, N skipped".
python3 tools/test_report.py summary "$tally" tests/skip-reasons.txt
