#!/usr/bin/env bash
# Captures SIP messages of real peers on loopback (sipp, baresip, sipsak, kamailio) and stores
# each UDP payload as a fixture file: capture_peers.sh OUTDIR. Needs root or capture rights on lo.
set -u
out=${1:?output dir}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../harness/harness.sh"
mkdir -p "$out"

capture() {  # name seconds command...
    local name=$1 secs=$2; shift 2
    capture_start "$work/$name.pcap" "udp portrange 5060-5099"
    [[ -n $capture_pid ]] || { echo "no capture on lo for $name"; return 1; }
    "$@"
    sleep 1
    capture_stop
    tshark -r "$work/$name.pcap" -T fields -e udp.payload 2>/dev/null | awk 'NF' |
        while read -r hex; do
            n=$(ls "$out" | grep -c "^$name-" || true)
            printf '%s' "$hex" | tr -d ':' | xxd -r -p > "$out/$name-$(printf %02d $n).sip"
        done
}

sipp_run() {
    timeout 8 sipp -sn uas -i 127.0.0.2 -p 5070 -m 1 -bg >/dev/null 2>&1
    sleep 0.3
    timeout 8 sipp -sn uac -i 127.0.0.3 -p 5071 127.0.0.2:5070 -m 1 -s bob >/dev/null 2>&1
}

sipsak_run() {
    python3 "$here/responder.py" --ip 127.0.0.2 --port 5074 --seconds 3 &
    local rp=$!
    sleep 0.3
    timeout 3 sipsak -s sip:bob@127.0.0.2:5074 -l 5075 >/dev/null 2>&1
    wait "$rp"
}

baresip_run() {
    local d="$work/baresip"
    mkdir -p "$d"
    cat > "$d/config" <<CFG
sip_listen 127.0.0.3:5076
module_path /usr/lib/baresip/modules
module g711.so
module gsm.so
module ausine.so
module_app account.so
module_app menu.so
audio_source ausine,440
audio_player aufile,/dev/null
CFG
    echo '<sip:alice@127.0.0.2:5074;transport=udp>;auth_pass=secret;regint=60' > "$d/accounts"
    python3 "$here/responder.py" --ip 127.0.0.2 --port 5074 --seconds 5 &
    local rp=$!
    sleep 0.3
    timeout 6 baresip -f "$d" -t 3 -e "/dial sip:bob@127.0.0.2:5074" >/dev/null 2>&1 </dev/null
    wait "$rp"
}

kamailio_run() {
    local d="$work/kam"
    mkdir -p "$d"
    cat > "$d/kamailio.cfg" <<'CFG'
#!KAMAILIO
listen=udp:127.0.0.2:5080
children=1
loadmodule "sl.so"
loadmodule "textops.so"
request_route {
    append_to_reply("X-Check: loop\r\n");
    sl_send_reply("200", "OK");
}
CFG
    timeout 6 kamailio -f "$d/kamailio.cfg" -DD -E -n 1 -P "$d/k.pid" -Y "$d" \
        -L /usr/lib/x86_64-linux-gnu/kamailio/modules >/dev/null 2>&1 &
    local kp=$!
    sleep 1.5
    timeout 3 sipsak -s sip:bob@127.0.0.2:5080 -l 5081 >/dev/null 2>&1
    kill "$kp" 2>/dev/null
    wait "$kp" 2>/dev/null
}

linphone_run() {
    local d="$work/lin"
    mkdir -p "$d/.local/share/linphone"
    cat > "$d/rc" <<'CFG'
[sip]
sip_port=5078
sip_udp_port=5078
sip_tcp_port=0
default_proxy=0
[rtp]
audio_rtp_port=7078
[proxy_0]
reg_proxy=<sip:127.0.0.2:5074;transport=udp>
reg_identity=sip:alice@127.0.0.2
reg_expires=60
reg_sendregister=1
[auth_info_0]
username=alice
passwd=secret
realm=loop
CFG
    python3 "$here/responder.py" --ip 127.0.0.2 --port 5074 --seconds 9 &
    local rp=$!
    (sleep 3; echo "call sip:bob@127.0.0.2:5074"; sleep 3; echo quit) |
        HOME="$d" timeout 10 linphonec -c "$d/rc" >/dev/null 2>&1
    wait "$rp"
}

capture sipp 4 sipp_run
capture sipsak 4 sipsak_run
capture baresip 6 baresip_run
capture kamailio 6 kamailio_run
capture linphone 10 linphone_run
ls "$out" | wc -l
