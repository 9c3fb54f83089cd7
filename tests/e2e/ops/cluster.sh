#!/usr/bin/env bash
# The two-copy cluster of examples/cluster/ as laid out by its prepare.sh, on test ports: kamailio
# on 127.0.0.10 dispatching to copy1 (127.0.0.11) and copy2 (127.0.0.12), a private MariaDB
# server holding the shared table. sipp places N calls through kamailio (40, 16 with CI=true);
# once half of them are answered copy1 gets SIGTERM. Checked:
#  - both copies answered calls, and every call succeeded (the ones copy1 held when it stopped
#    were hung up by it, the later ones went to copy2);
#  - kamailio marked copy1 inactive within its probing interval plus the probe's timeout after
#    copy1 ended, and sent no INVITE to it afterwards;
#  - the shared table has exactly one row per answered call, naming the copy that answered it;
#  - an INVITE flood from 127.0.0.14 (1000 a second for 3 s, alongside the calls) is stopped by
#    kamailio's pike: at most 60 of its INVITEs reach a copy. Its bodies are text, which the copies
#    refuse with 415, so the few that pass take no line while the flood runs.
# Usage: cluster.sh BIN_DIR PROMPT_CACHE
bin=${1:?bin dir}; prompt_cache=${2:?prompt cache}
top=$(cd "$(dirname "$0")/../../.." && pwd)
hb_work_prefix=hbops_e2e
source "$(dirname "$0")/../harness/harness.sh"
need kamailio kamcmd sipp mariadbd mariadb-install-db mariadb python3
calls=40; [[ ${CI:-} == true ]] && calls=16
kport=27460 sport=27480 uport=27470 rtp=27600
c=$work/cluster
prompts "$work/prompts"
bash "$top/examples/cluster/prepare.sh" "$bin" "$c" "$work/prompts" > /dev/null || exit 1
echo "laid out after ${SECONDS} s"

# The database: a private server in the work folder, on a free loopback port.
dbport=$(free_tcp_port)
root=(); [[ $(id -u) == 0 ]] && root=(--user=root)
mariadb-install-db --no-defaults --datadir="$work/db" --skip-test-db --auth-root-authentication-method=normal \
    "${root[@]}" > "$work/db-install.log" 2>&1 || { echo "mariadb-install-db failed"; tail "$work/db-install.log"; exit 1; }
mariadbd --no-defaults --datadir="$work/db" --socket="$work/db.sock" --port="$dbport" --bind-address=127.0.0.1 \
    --skip-log-bin --innodb-buffer-pool-size=16M --pid-file="$work/db.pid" --log-error="$work/db.err" "${root[@]}" &
pids+=($!)
sql() { mariadb --no-defaults -N -B -S "$work/db.sock" -uroot "$@"; }
for _ in $(seq 300); do sql -e "SELECT 1" > /dev/null 2>&1 && break; sleep 0.1; done
sql -e "CREATE USER 'hb'@'127.0.0.1' IDENTIFIED BY 'hbpw'; GRANT ALL ON hbcluster.* TO 'hb'@'127.0.0.1';" &&
    sql < "$c/calls.sql" || { echo "database not ready"; tail "$work/db.err"; exit 1; }

echo "database up after ${SECONDS} s"
# The test's ports in place of the shipped ones.
sed -i "s/:5060/:$kport/" "$c/kamailio.cfg"
sed -i "s/:5080/:$sport/" "$c/dispatcher.list"
for copy in copy1 copy2; do
    sed -i "s/^sipIpPort=.*/sipIpPort=$sport/; s/^sipTcpPort=.*/sipTcpPort=$sport/; s/^rtpBasePort=.*/rtpBasePort=$rtp/" \
        "$c/$copy/SipCfg.ini"
    sed -i "s/^FORM_TITLE=.*/&Test$$/" "$c/$copy/HbTelRun.cfg"
    sed -i "s/^dbAddr = .*/dbAddr = \"127.0.0.1:$dbport\"/" "$c/$copy/answer_db.hbs"
done
(cd "$c" && exec kamailio -f kamailio.cfg -w "$c" -DD -E -Y "$c" > kam.log 2>&1) &
pids+=($!)
kam() { kamcmd -s "unix:$c/kamailio.sock" "$@" 2>/dev/null; }
for _ in $(seq 50); do [[ -S $c/kamailio.sock ]] && break; sleep 0.1; done
[[ -S $c/kamailio.sock ]] || { echo "kamailio did not start"; tail "$c/kam.log"; exit 1; }
launch_copy "$c/copy1"; launch_copy "$c/copy2"
wait_copy "$c/copy1" 32 && wait_copy "$c/copy2" 32 || exit 1
# flags of copy N in the dispatcher's list: AP active, IP inactive (both probed)
flags() { kam dispatcher.list | grep -A1 "URI: sip:127.0.0.1$1:$sport" | awk '/FLAGS:/{print $2}'; }
for _ in $(seq 50); do [[ $(flags 1)$(flags 2) == APAP ]] && break; sleep 0.2; done
echo "dispatcher: copy1 $(flags 1), copy2 $(flags 2) after ${SECONDS} s"

# The calls, and copy1 stopped once half of them were answered.
(cd "$c" && exec sipp -sf calls.xml -s line -i 127.0.0.13 -p "$uport" -r 4 -m "$calls" -l 30 -timeout 90s \
    -timeout_error -trace_logs -log_file "$c/calls.log" -trace_err -error_file "$c/calls.err" -nostdin "127.0.0.10:$kport" > sipp.out 2>&1) &
sipp_pid=$!
pids+=($sipp_pid)
python3 - "$kport" > "$c/flood.out" 2>&1 <<'FLOOD' &
import socket, sys, time
port = int(sys.argv[1])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.14", 0))
me = s.getsockname()[1]
body = "flood\r\n"
t0, n = time.monotonic(), 0
while time.monotonic() - t0 < 3:
    text = (f"INVITE sip:line@127.0.0.10:{port} SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.14:{me};branch=z9hG4bK-fl{n}\r\n"
            f"Max-Forwards: 70\r\nFrom: <sip:flood@127.0.0.14>;tag=f{n}\r\nTo: <sip:line@127.0.0.10>\r\n"
            f"Call-ID: flood-{n}\r\nCSeq: 1 INVITE\r\nContact: <sip:flood@127.0.0.14:{me}>\r\n"
            f"Content-Type: text/plain\r\nContent-Length: {len(body)}\r\n\r\n{body}")
    s.sendto(text.encode(), ("127.0.0.10", port))
    n += 1
    time.sleep(max(0.0, t0 + n / 1000 - time.monotonic()))
print(n)
FLOOD
flood_pid=$!
pids+=($flood_pid)
answered() { cat "$c/calls.log" 2>/dev/null | grep -c "^answered"; }
for _ in $(seq 300); do (($(answered) >= calls / 2)) && break; sleep 0.1; done
kill -TERM "$(cat "$c/copy1/pid")"
stopped=$(date +%s.%N)
echo "copy1 stopped after $(answered) answered calls"
# The copy answers probes until its SIP stack closes: the clock runs from the process's end.
exited= marked=
for _ in $(seq 200); do
    [[ -z $exited ]] && ! kill -0 "$(cat "$c/copy1/pid")" 2>/dev/null && exited=$(date +%s.%N)
    [[ -z $marked && $(flags 1) == I* ]] && marked=$(date +%s.%N)
    [[ -n $exited && -n $marked ]] && break
    sleep 0.05
done
sent_to_1=$(grep -c "to sip:127.0.0.11:$sport" "$c/kam.log")
wait "$sipp_pid"; sipp_rc=$?

# sipp: every call succeeded; both copies took some.
grep -E "Successful call|Failed call" "$c/sipp.out"
ok=$(grep "Successful call" "$c/sipp.out" | awk -F'|' '{gsub(/ /, "", $3); print $3}')
[[ $sipp_rc -eq 0 && $ok == "$calls" ]] || { bad "sipp: $ok of $calls calls succeeded (exit $sipp_rc)"; tail -n 30 "$c/sipp.out"; }
on1=$(grep -c "^answered [^ ]* 127.0.0.11 " "$c/calls.log"); on2=$(grep -c "^answered [^ ]* 127.0.0.12 " "$c/calls.log")
echo "answered: copy1 $on1, copy2 $on2"
((on1 > 0 && on2 > 0)) || bad "the calls were not spread over both copies"
kill -0 "$(cat "$c/copy1/pid")" 2>/dev/null && bad "copy1 still runs after SIGTERM"

# kamailio: copy1 out of the rotation within the probe interval (1 s) and the probe's timeout
# (1 s) after it ended.
if [[ -z $marked || -z $exited ]]; then
    bad "copy1 did not end ($exited) or kamailio never marked it inactive ($marked)"
else
    echo "copy1 ended $(awk -v a="$stopped" -v b="$exited" 'BEGIN{printf "%.1f", b - a}') s after SIGTERM," \
        "marked inactive $(awk -v a="$exited" -v b="$marked" 'BEGIN{printf "%.1f", b - a}') s later"
    awk -v a="$exited" -v b="$marked" 'BEGIN{exit !(b - a <= 3)}' || bad "copy1 marked inactive too late"
fi
(($(grep -c "to sip:127.0.0.11:$sport" "$c/kam.log") == sent_to_1)) || bad "kamailio sent calls to copy1 after marking it"

# The shared table: one row per answered call, by the copy that answered it.
rows=$(sql -e "SELECT caller, copy FROM hbcluster.calls ORDER BY caller")
want=$(awk '/^answered/{sub(/127.0.0.1/, "copy", $3); print $2, $3}' "$c/calls.log" | sort)
have=$(awk '{sub(/^<sip:/, "", $1); sub(/@.*/, "", $1); print $1, $2}' <<< "$rows" | sort)
echo "table: $(wc -l <<< "$rows") rows, $(sort -u <<< "$have" | wc -l) distinct; answered: $(wc -l <<< "$want")"
[[ $have == "$want" ]] || { bad "the table does not hold each answered call once"; diff <(echo "$want") <(echo "$have") | head -20; }
# The flood: sent alongside the calls, stopped at kamailio.
wait "$flood_pid"
flood_sent=$(cat "$c/flood.out"); flood_relayed=$(grep -c "call flood-" "$c/kam.log")
echo "flood: $flood_sent INVITEs from 127.0.0.14, $flood_relayed relayed to a copy"
((flood_sent >= 1000 && flood_relayed <= 60)) || bad "the flood was not stopped at kamailio ($flood_relayed of $flood_sent relayed)"
echo "took ${SECONDS} s"
exit $fails
