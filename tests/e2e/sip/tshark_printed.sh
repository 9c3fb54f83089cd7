#!/usr/bin/env bash
# Prints every captured fixture through the message model and lets tshark look for malformed
# packets in a capture of the printed messages. 77 = skipped (no tshark).
set -u
tool=${1:?sip_print}; fixtures=${2:?fixture dir}; here=$(cd "$(dirname "$0")" && pwd)
source "$(dirname "$0")/../harness/harness.sh"
need tshark
"$tool" "$work" "$fixtures"/*.sip || exit 1
python3 "$here/to_pcap.py" "$work/printed.pcap" "$work"/*.sip || exit 1
n=$(timeout 60 tshark -r "$work/printed.pcap" -d udp.port==5060,sip 2>/dev/null | grep -c SIP)
bad=$(timeout 60 tshark -r "$work/printed.pcap" -Y _ws.malformed 2>/dev/null | wc -l)
echo "packets decoded as SIP: $n, malformed: $bad"
[[ $n -ge 10 && $bad -eq 0 ]]
