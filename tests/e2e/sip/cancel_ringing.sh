#!/usr/bin/env bash
# A caller cancels while sipcall lets the call ring: the caller gets 200 for the CANCEL and 487
# for the INVITE, and the channel reads state 3.
sipcall=${1:?sipcall}; port=${2:-25260}
source "$(dirname "$0")/../harness/harness.sh"
cd "$work"
need sipp
cat > cancel.xml <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="cancel while ringing">
  <send retrans="500"><![CDATA[
INVITE sip:service@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:service@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: sip:sipp@[local_ip]:[local_port]
Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

v=0
o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 8
a=rtpmap:8 PCMA/8000
]]></send>
  <recv response="100" optional="true"/>
  <recv response="180"/>
  <pause milliseconds="500"/>
  <send><![CDATA[
CANCEL sip:service@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch-4]
From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:service@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 CANCEL
Max-Forwards: 70
Content-Length: 0
]]></send>
  <recv response="200"/>
  <recv response="487"/>
  <send><![CDATA[
ACK sip:service@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch-7]
From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:service@[remote_ip]:[remote_port]>[peer_tag_param]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0
]]></send>
  <pause milliseconds="1000"/>
</scenario>
XML
capture_start "$work/cap.pcap" "udp port $port"
"$sipcall" --ip 127.0.0.1 --port "$port" --answer-delay 20000 --calls 1 --time 20 > sipcall.out 2>&1 &
scpid=$!
sleep 0.6
timeout 20 sipp -sf cancel.xml -i 127.0.0.2 -p $((port + 5)) -m 1 -timeout 15s 127.0.0.1:"$port" \
    > sipp.out 2>&1 < /dev/null
sipp_rc=$?
wait $scpid
cat sipcall.out
fail=0
[[ $sipp_rc -eq 0 ]] || { echo "sipp exit $sipp_rc (no 200/487)"; fail=1; }
grep -q "type 2 state 2 -> type 2 state 3" sipcall.out || { echo "state 3 not seen"; fail=1; }
check_capture 6 || fail=1
exit $fail
