#!/usr/bin/env bash
# The flow engine against Lua 5.4 on the same workloads, side by side in one run (each side a child
# pinned to its own CPU, child CPU less an empty script's, median of interleaved rounds), then the
# memory of compiled flows. See engine_bench.cpp.
# usage: bench/engine/run.sh [BUILD_DIR] [engine_bench options...]   (e.g. --cpus 2,3 --rounds 7,
#        --against OTHER_BUILD/bin/engine_bench for two builds side by side)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
shift || true
bench=$build/bin/engine_bench
[[ -x $bench ]] || { echo "no engine_bench in $build/bin (build first)" >&2; exit 1; }
command -v lua5.4 >/dev/null || { echo "lua5.4 is not installed (tools/deps/engine2.txt)" >&2; exit 1; }
exec "$bench" "$@"
