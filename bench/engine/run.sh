#!/usr/bin/env bash
# The flow engine's run loop against Lua 5.4 on the same counting loop (arithmetic and a function
# call per turn), side by side in one run. Prints each time and the ratio (flow engine / Lua).
# usage: bench/engine/run.sh [BUILD_DIR] [ITERATIONS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
n=${2:-2000000}
hbflow=$build/bin/hbflow
lua=$(command -v lua5.4 || true)
[[ -x $hbflow ]] || { echo "no hbflow in $build/bin (build first)" >&2; exit 1; }
[[ -n $lua ]] || { echo "lua5.4 is not installed (tools/deps/engine2.txt)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed "s/@N@/$n/" "$here/count.hbs.in" > "$work/count.hbs"
sed "s/@N@/$n/" "$here/count.lua.in" > "$work/count.lua"

now() { date +%s%N; }
best_hb=0 best_lua=0
for round in 1 2 3; do
  t0=$(now); (cd "$work" && "$hbflow" count.hbs); t1=$(now)
  t2=$(now); lua_out=$("$lua" "$work/count.lua"); t3=$(now)
  hb=$(( (t1 - t0) / 1000 )); lu=$(( (t3 - t2) / 1000 ))
  (( best_hb == 0 || hb < best_hb )) && best_hb=$hb
  (( best_lua == 0 || lu < best_lua )) && best_lua=$lu
done
hb_out=$(cat "$work/_stdout0.txt")
[[ $hb_out == "$lua_out" ]] || { echo "results differ: flow $hb_out, lua $lua_out" >&2; exit 1; }
awk -v n="$n" -v hb="$best_hb" -v lu="$best_lua" 'BEGIN {
  printf "counting loop, %d turns (best of 3)\n", n
  printf "  flow engine: %8.1f ms  %6.1f ns/turn\n", hb / 1000, hb * 1000 / n
  printf "  lua5.4:      %8.1f ms  %6.1f ns/turn\n", lu / 1000, lu * 1000 / n
  printf "ratio flow/lua: %.2f\n", hb / lu
}'
