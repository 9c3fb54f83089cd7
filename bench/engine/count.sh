#!/usr/bin/env bash
# Instructions of the flow engine against Lua 5.4 on the engine bench's rows (a tenth of their
# turns), counted by valgrind, each side less an empty script's: figures the machine's load does
# not move, for machines without hardware counters.
# usage: bench/engine/count.sh [BUILD_DIR] [ROW_NAME_PART]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
only=${2:-}
bench=$build/bin/engine_bench
[[ -x $bench ]] || { echo "no engine_bench in $build/bin (build first)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
command -v lua5.4 >/dev/null || { echo "lua5.4 is not installed (tools/deps/engine2.txt)" >&2; exit 1; }
work=$(mktemp -d /tmp/engine_count.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
# Instructions a command runs, from callgrind's total.
count() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | sed -n 's/.*Collected : //p'; }
printf 's = 0;\n' >empty.hbs
printf 'local s = 0\nio.write(s)\n' >empty.lua
flow0=$(count "$bench" --flow empty.hbs)
lua0=$(count lua5.4 empty.lua)
printf '%-26s %16s %16s %9s\n' workload "flow instr" "lua instr" flow/lua
"$bench" --emit rows --quick ${only:+--only "$only"} | while read -r base; do
    name=$(basename "$base" | tr _ ' ')
    f=$(count "$bench" --flow "$base.hbs")
    l=$(count lua5.4 "$base.lua")
    awk -v n="$name" -v f="$f" -v l="$l" -v f0="$flow0" -v l0="$lua0" \
        'BEGIN { printf "%-26s %16d %16d %9.2f\n", n, f - f0, l - l0, (f - f0) / (l - l0) }'
done
