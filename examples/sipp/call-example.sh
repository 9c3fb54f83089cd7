#!/usr/bin/env bash
# Calls the example service with sipp (call_example.xml): listens to the welcome prompt, keys
# DIGITS as RFC 2833 events and hangs up. sipp runs on CALLER_IP:CALLER_PORT (SIP) and
# CALLER_IP:MEDIA_PORT (RTP), loopback by default; its exit status is the script's (0: the call
# went through).
#   usage: call-example.sh [HOST:PORT] [DIGITS]     (defaults 127.0.0.1:5080 and 42#)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
target=${1:-127.0.0.1:5080}
digits=${2:-42#}
ip=${CALLER_IP:-127.0.0.3}
port=${CALLER_PORT:-5090}
media=${MEDIA_PORT:-16000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/dtmf_pcap.py" "$digits" "$work/dtmf.pcap"
cd "$work"   # sipp finds dtmf.pcap, and writes its own files, here
sipp -sf "$here/call_example.xml" -s line -i "$ip" -p "$port" -mi "$ip" -mp "$media" \
    -m 1 -timeout 40s -timeout_error -nostdin "$target" > sipp.out 2>&1 && rc=0 || rc=$?
grep -E "Successful call|Failed call" sipp.out || tail -n 20 sipp.out
exit "$rc"
