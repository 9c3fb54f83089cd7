#!/usr/bin/env bash
# Transfer time of a 50 MB file between two msrpxfer processes on loopback, as a ratio against
# the same bytes through one loopback TCP connection (socat), measured in the same run.
# usage: bench_msrp_xfer.sh MSRPXFER [MBYTES]
set -u
XFER=$(readlink -f "$1")
MB=${2:-50}
command -v socat >/dev/null || { echo "bench_msrp: socat missing"; exit 77; }
W=$(mktemp -d /tmp/msrp_bench.XXXXXX)
# Whatever fails, nothing started here outlives the script.
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$W"' EXIT
LIMIT=${BENCH_MSRP_LIMIT:-600}  # seconds any one step may take
mkdir -p "$W/a" "$W/b/save" "$W/s"
head -c $((MB * 1048576)) /dev/urandom > "$W/data.bin"
BASE=$((40000 + $$ % 10000))
now() { date +%s.%N; }

t0=$(now)
(cd "$W/a" && exec "$XFER" send --passive 1 --port "$BASE" --file ../data.bin --offer ../offer \
    --answer ../answer --timeout "$LIMIT" > send.out 2>&1) &
s=$!
(cd "$W/b" && exec "$XFER" recv --passive 0 --port "$((BASE + 200))" --dir save/ --offer ../offer \
    --answer ../answer --timeout "$LIMIT" > recv.out 2>&1) &
r=$!
wait $s && wait $r || { echo "bench_msrp: transfer failed"; cat "$W"/a/send.out "$W"/b/recv.out; exit 1; }
t1=$(now)
cmp -s "$W/data.bin" "$W/b/save/data.bin" || { echo "bench_msrp: copy differs"; exit 1; }

port=$((BASE + 400))
t2=$(now)
timeout "$LIMIT" socat -u TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr OPEN:"$W/s/data.bin",creat,trunc &
l=$!
for _ in $(seq 100); do ss -ltn 2>/dev/null | grep -q ":$port " && break; sleep 0.01; done
# A client that cannot connect leaves the listener waiting: it is stopped, not waited for.
if ! timeout "$LIMIT" socat -u OPEN:"$W/data.bin" TCP:127.0.0.1:$port; then
    echo "bench_msrp: socat client failed"
    exit 1
fi
wait $l || { echo "bench_msrp: socat listener failed"; exit 1; }
t3=$(now)
cmp -s "$W/data.bin" "$W/s/data.bin" || { echo "bench_msrp: socat copy differs"; exit 1; }

python3 - "$MB" "$t0" "$t1" "$t2" "$t3" <<'PY'
import sys
mb, t0, t1, t2, t3 = int(sys.argv[1]), *map(float, sys.argv[2:])
m, s = t1 - t0, t3 - t2
print("msrp transfer %d MB: %.2f s (%.1f MB/s, both processes' start included)" % (mb, m, mb / m))
print("socat, one TCP connection: %.3f s (%.1f MB/s)" % (s, mb / s))
print("ratio msrp/socat: %.1f" % (m / s))
PY
