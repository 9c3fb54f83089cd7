#!/usr/bin/env bash
# HTTP side by side in one run (all on loopback, bounded in time):
#  1. requests per second served by one flow's HTTP server ("HttpServerRecv("/"HttpServerSend("
#     loop under hbflow) against python3 -m http.server and, when installed, nginx, each loaded by
#     http_load with 8 client threads;
#  2. fetches per second by 64 flows ("Http(" loops, 64 hbflow processes) against http_load's own
#     server (all flows over one common window), beside http_load's 64 client threads against the same server.
# usage: bench/net/run.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
secs=${2:-5}
hbflow=$build/bin/hbflow
load=$build/bin/http_load
[[ -x $hbflow && -x $load ]] || { echo "build hbflow and http_load first (in $build)" >&2; exit 1; }
tmp=$(mktemp -d /tmp/hbnet_bench_XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on $1" >&2; exit 1
}
rps() { "$load" client 127.0.0.1 "$1" /x "$2" "$secs" | awk '{print $6}'; }
ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }

# 1. Served requests.
mkdir -p "$tmp/srv" "$tmp/www"
printf 'ok' > "$tmp/www/x"
p=$(free_port)
cat > "$tmp/srv/srv.hbs" <<HBS
hd = "";
b = "";
ip = "";
L = HttpServerOpen($p);
while (1)
{
  c = HttpServerRecv(L, hd, b, ip);
  if (c > 0)
    HttpServerSend(c, "", "ok");
  else
    Sleep(0.001);
}
HBS
(cd "$tmp/srv" && exec "$hbflow" srv.hbs) & pids+=($!)
wait_port "$p"
flow_rps=$(rps "$p" 8)
kill "${pids[-1]}"

p=$(free_port)
python3 -m http.server "$p" --bind 127.0.0.1 --directory "$tmp/www" >/dev/null 2>&1 & pids+=($!)
wait_port "$p"
py_rps=$(rps "$p" 8)
kill "${pids[-1]}"
echo "served requests/s (8 client threads, ${secs} s): flow $flow_rps, python3 http.server $py_rps," \
  "ratio flow/python $(ratio "$flow_rps" "$py_rps")"

if command -v nginx >/dev/null; then
  p=$(free_port)
  mkdir -p "$tmp/nginx/logs"
  cat > "$tmp/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $tmp/nginx;
  server { listen 127.0.0.1:$p; root $tmp/www; }
}
CONF
  nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -g 'daemon off;' & pids+=($!)
  wait_port "$p"
  ng_rps=$(rps "$p" 8)
  kill "${pids[-1]}"
  echo "served requests/s: nginx (1 worker) $ng_rps, ratio flow/nginx $(ratio "$flow_rps" "$ng_rps")"
else
  echo "nginx not installed: no nginx figure"
fi

# 2. Fetches by 64 flows.
p=$(free_port)
"$load" server "$p" 3600 & pids+=($!)
wait_port "$p"
raw_fps=$(rps "$p" 64)
ms=$((secs * 1000))
# Every flow fetches over the same window of the monotonic clock (GetTick), starting 10 s ahead (64 programs start on a busy machine).
start=$(python3 -c 'import time; print(int(time.monotonic() * 1000) + 10000)')
fpids=()
for i in $(seq 64); do
  mkdir -p "$tmp/f$i"
  cat > "$tmp/f$i/f.hbs" <<HBS
b = "";
hd = "";
t = 0;
t0 = 0;
n = 0;
GetTick(t0);
t = t0;
while (t < $start)
{
  Sleep(0.005);
  GetTick(t);
}
while (t < $start + $ms)
{
  r = Http("GET", "http://127.0.0.1:$p/x", 0, "", b, hd);
  if (r == 2)
    n++;
  GetTick(t);
}
Print("fetches=" + n + "\nlate=" + (t0 > $start) + "\n");
return(0);
HBS
  (cd "$tmp/f$i" && exec "$hbflow" f.hbs) & fpids+=($!)
done
for f in "${fpids[@]}"; do wait "$f"; done
flows_fps=$(cat "$tmp"/f*/_stdout0.txt | awk -F= '/fetches=/{n+=$2} END{printf "%.1f", n / '"$secs"'}')
late=$(cat "$tmp"/f*/_stdout0.txt | grep -c '^late=1' || true)
[[ $late == 0 ]] || echo "note: $late flows started after the window opened"
echo "fetches/s by 64 flows (${secs} s): $flows_fps, http_load 64 threads $raw_fps," \
  "ratio flows/http_load $(ratio "$flows_fps" "$raw_fps")"
