#!/usr/bin/env python3
"""Headless: only the monitor addresses of MONITOR_ALLOW may connect: a stranger is closed at once
and takes no place. Connections that never send a monitor request cannot lock the remote monitor out.
Five silent connections from other addresses fill the client limit, yet a monitor client then gets
its answers (the oldest silent one gives way); a silent second connection from the monitor's own
address does not drop it; a text request is closed without an answer; the silent connections are
closed by the program within a few seconds while the monitor that keeps asking is served.

Usage: monitor_idle.py BIN_DIR"""
import os
import socket
import sys
import tempfile
import time

from harness.monitor import MonitorClient
from harness import closed_by_peer, Program, check, finish, free_tcp_port, wait_until

bin_dir = sys.argv[1]
for k in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
    os.environ.pop(k, None)
work = tempfile.mkdtemp(prefix="hbshell_monidle_")
mon_port = free_tcp_port()
prog = Program(bin_dir, work, flow='Print("w")\nWaitRing(1)\n',
               lists=["MONITOR_MAX_CONN=5", f"MONITOR_PORT={mon_port}", "MONITOR_ALLOW=127.0.0.0/29", "IS_DISP_SENTE=0", "0-1=flow.hbs"])


def raw(source):
    s = socket.create_connection(("127.0.0.1", mon_port), timeout=5, source_address=(source, 0))
    return s


rc = None
try:
    check(wait_until(lambda: prog.stdout_of(0).endswith("w"), 30), "line 0 waits for a ring")
    strangers = [raw("127.0.0.9") for _ in range(6)]
    for s in strangers:
        check(closed_by_peer(s, 2), "a connection from outside MONITOR_ALLOW was closed at once")
    print("strangers were closed at once")
    silent = [raw(f"127.0.0.{n}") for n in range(2, 7)]
    time.sleep(0.5)
    mon = MonitorClient(mon_port, source="127.0.0.1")
    try:
        mon.request()
    except (ConnectionError, OSError) as e:
        check(False, f"the monitor client was locked out by five silent connections: {e!r}")
    check(mon.lines == 1024, f"an answer for {mon.lines} lines")
    check(closed_by_peer(silent[0], 2), "the oldest silent connection gave way")
    print("a monitor client got its answer with the limit full of silent connections")

    same = raw("127.0.0.1")
    time.sleep(0.3)
    mon.request()
    print("a silent second connection from the monitor's address did not drop it")

    probe = raw("127.0.0.7")
    probe.sendall(b"GET / HTTP/1.0\r\n\r\n")
    check(closed_by_peer(probe, 3), "a text request was closed without an answer")
    print("a text request got no answer and was closed")

    t0 = time.monotonic()
    waiting = silent[1:] + [same]
    while waiting and time.monotonic() - t0 < 12:
        mon.request()
        for s in list(waiting):
            if closed_by_peer(s, 0.05):
                waiting.remove(s)
        time.sleep(0.3)
    check(not waiting, f"{len(waiting)} silent connections still open after {time.monotonic() - t0:.1f} s")
    print(f"the silent connections were closed within {time.monotonic() - t0:.1f} s; the monitor kept its answers")
    mon.request()
    mon.close()
    for s in silent + [same, probe]:
        s.close()
    log = prog.log_text()
    check("Monitor bad request from 127.0.0.7" in log, "the text request is in the log")
    check("Monitor refused 127.0.0.9" in log, "the refused stranger is in the log")
    rc = prog.stop()
finally:
    if rc is None:
        rc = prog.stop()
finish(rc, work)
