#!/usr/bin/env bash
# Builds every libFuzzer target with clang in its own build folder and runs each for a bounded
# time (FUZZ_SECONDS, default 60) from its seed corpus, FUZZ_JOBS targets at once (default: half
# the cores). Exit 0 when no target found a crash, leak, hang or sanitizer report.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=${FUZZ_BUILD_DIR:-$src/build-fuzz}
secs=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
command -v clang++ >/dev/null || { echo "SKIP: clang++ missing"; exit 77; }
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHB_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_all
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts"

# Runs one target: name, max length, seed globs. Prints one result line.
run_one() {
    local t=$1 maxlen=$2 seeds=$3 g f
    mkdir -p "$work/$t"
    for g in $seeds; do
        for f in $src/$g; do
            if [[ -d $f ]]; then cp -r "$f"/. "$work/$t/"; elif [[ -f $f ]]; then cp "$f" "$work/$t/"; fi
        done
    done
    if (cd "$work" && timeout $((secs + 120)) "$build/bin/$t" -max_total_time="$secs" \
            -max_len="$maxlen" -artifact_prefix="$build/artifacts/$t-" -rss_limit_mb=2048 \
            -timeout=10 -print_final_stats=1 "$work/$t" >"$work/$t.log" 2>&1); then
        echo "ok: $t $(grep -E '^stat::number_of_executed_units' "$work/$t.log" | awk '{print $2}') runs"
    else
        echo "FAILED: $t (inputs kept in $build/artifacts)"
        # The report's head names the failing frame; the tail names the input written.
        grep -m1 -A16 -E '^==[0-9]+==|runtime error|deadly signal' "$work/$t.log" | cut -c1-200
        tail -8 "$work/$t.log"
        return 1
    fi
}
export -f run_one
export work build secs src

filter=${1:-}
rc=0
grep -v '^$' "$build/fuzz_targets.txt" | { [[ -n $filter ]] && grep -E "^($filter)"$'\t' || cat; } |
    tr '\t' '\037' |
    xargs -d '\n' -P "$jobs" -I{} bash -c 'IFS=$'"'"'\037'"'"' read -r t m s <<<"$1"; run_one "$t" "$m" "$s"' _ {} || rc=1
echo "fuzz: $( [[ $rc == 0 ]] && echo all targets clean || echo a target failed )"
exit $rc
