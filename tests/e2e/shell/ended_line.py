#!/usr/bin/env python3
"""A line whose flow ended says so (headless). Line 0 runs a flow that answers one call (sipp),
talks, hangs up and returns, which ends its run. Then: the program log and stderr name the line
and its script once, saying that it takes no calls until the flows are reloaded; the remote
monitor shows the line stopped ("已停止") and keeps showing it after its call (the display
timer does not put it back to running); a new call gets 503. SIGHUP loads the line anew: the
monitor shows it running and the next sipp call is answered by the flow.

Usage: ended_line.py BIN_DIR"""
import os
import signal
import sys
import tempfile
import time

from harness.monitor import MonitorClient
from harness.peers import sipp_counts, start_sipp
from harness import Program, SipPeer, check, finish, free_tcp_port, need, wait_until

need("sipp")
bin_dir = sys.argv[1]
for k in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
    os.environ.pop(k, None)
work = tempfile.mkdtemp(prefix="hbshell_ended_")
mon_port = free_tcp_port()
FLOW = """WaitRing(1)
Print("talk;")
Sleep(2)
Hangup()
return(0)
"""
prog = Program(bin_dir, work, flows={"once.hbs": FLOW},
               lists=["MONITOR_MAX_CONN=2", f"MONITOR_PORT={mon_port}", "DISP_DELAY=200", "0=once.hbs"])
NOTICE = "0: the flow of once.hbs has ended; the line takes no calls until the flows are reloaded."
OFFERED = "sip_channel_take_calls(callid=1, 1)"


def out_text():
    with open(os.path.join(work, "out.txt"), "rb") as f:
        return f.read().decode("gbk", "replace")


def status(mon):
    mon.request()
    return mon.grid.get((0, 2), (0, 0, ""))[2]


def sipp_call(tag):
    """One sipp call that waits for the line's BYE: the flow answers it and hangs up."""
    sipp = start_sipp(prog, work, 1, 1, tag)
    sipp.wait(30)
    check(sipp_counts(work, tag) == (1, 0), f"{tag} call: answered, and ended by the flow's BYE")


rc = None
try:
    mon = MonitorClient(mon_port)
    check(wait_until(lambda: status(mon) == "运行", 10, 0.2), "the monitor shows line 0 running")

    sipp_call("first")
    check(wait_until(lambda: NOTICE in prog.log_text(), 5), "the log names the ended line and its script")
    check(wait_until(lambda: NOTICE in out_text(), 5), "and so does stderr")
    print(NOTICE)
    check(wait_until(lambda: status(mon) == "已停止", 5, 0.2), "the monitor shows the line stopped")
    time.sleep(1.0)   # five turns of the display timer
    shown = status(mon)
    check(shown == "已停止", f"and keeps showing it after the call: {shown!r}")

    peer = SipPeer("127.0.0.2", ("127.0.0.1", prog.sip_port), "refused")
    final = peer.invite(40000)
    peer.close()
    check(final is not None and final.code == 503, f"a new call is refused ({final.code if final else None})")
    check(prog.log_text().count(NOTICE) == 1 and out_text().count(NOTICE) == 1, "the end is said once")

    os.kill(prog.p.pid, signal.SIGHUP)
    check(wait_until(lambda: prog.log_text().count(OFFERED) == 2, 15), "SIGHUP loads the line anew")
    check(wait_until(lambda: status(mon) == "运行", 5, 0.2), "the monitor shows it running again")
    sipp_call("second")
    mon.close()
finally:
    rc = prog.stop()
    if rc != 0:
        print(prog.log_tail())
finish(rc, work)
