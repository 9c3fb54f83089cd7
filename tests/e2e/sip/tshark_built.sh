#!/usr/bin/env bash
# Every message builder's output, checked by tshark for malformed packets. 77 = skipped.
set -u
tool=${1:?sip_samples}; here=$(cd "$(dirname "$0")" && pwd)
source "$(dirname "$0")/../harness/harness.sh"
need tshark
"$tool" "$work" || exit 1
python3 "$here/to_pcap.py" "$work/built.pcap" "$work"/*.sip || exit 1
n=$(timeout 60 tshark -r "$work/built.pcap" -d udp.port==5060,sip 2>/dev/null | grep -c SIP)
bad=$(timeout 60 tshark -r "$work/built.pcap" -Y '_ws.malformed || _ws.expert.severity >= "error"' 2>/dev/null | wc -l)
echo "built messages decoded as SIP: $n, malformed or errors: $bad"
[[ $n -ge 14 && $bad -eq 0 ]]
