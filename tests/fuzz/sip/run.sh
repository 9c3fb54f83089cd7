#!/usr/bin/env bash
# Builds the SIP fuzz targets with clang in their own build folder and runs each for a bounded
# time (FUZZ_SECONDS, default 60) from a seed corpus of real messages (tests/fixtures/sip).
# Exit 0 when no target found a crash, leak or sanitizer report.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)
build=${FUZZ_BUILD_DIR:-$src/build-fuzz-sip}
secs=${FUZZ_SECONDS:-60}
command -v clang++ >/dev/null || { echo "SKIP: clang++ missing"; exit 77; }
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHB_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j4 --target fuzz_sip_msg fuzz_sdp fuzz_vos
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rc=0
for t in fuzz_sip_msg fuzz_sdp fuzz_vos; do
    mkdir -p "$work/$t"
    cp "$src"/tests/fixtures/sip/*.sip "$work/$t/"
    bin=$(find "$build" -name "$t" -type f -perm -u+x | head -1)
    echo "== $t for ${secs}s"
    mkdir -p "$build/artifacts"
    if ! (cd "$work" && timeout $((secs + 60)) "$bin" -max_total_time="$secs" -max_len=8192 \
            -artifact_prefix="$build/artifacts/$t-" \
            -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 "$work/$t" 2>"$work/$t.log"); then
        echo "FAILED: $t (inputs kept in $build/artifacts)"; tail -50 "$work/$t.log"; rc=1
    else
        grep -E '^(stat::number_of_executed_units|Done)' "$work/$t.log" || tail -2 "$work/$t.log"
    fi
done
exit $rc
