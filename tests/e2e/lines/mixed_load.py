#!/usr/bin/env python3
"""The long mixed load: the example service (examples/answer.hbs) on 256 SIP lines, called by
the mix of mixed_calls.py (normal calls, hang-ups during the prompt and during the recording,
cancels while ringing, missing ACKs, hold and resume, double BYEs, callers that fall silent) at a
rate past what the lines can take. Checks:
- every call of every kind ends as its scenario expects: each INVITE gets a final response
  (a refusal with 480, 486 or 503 counts as one), every request its answer;
- afterwards no line is left in a call and every line is back in its wait for a ring (the
  remote monitor shows "WaitRing(1)" as each line's running statement);
- the program's threads (/proc/PID/task) and descriptors (/proc/PID/fd), counted while idle
  after a first small burst and again after the load, have not grown (the lines' print files,
  open from each line's first call on, aside).
Full mode: 30 calls/s for 20 minutes. CI=true or LIGHT set: 20 calls/s for 60 s. MIX_RATE and
MIX_SECONDS override both.

Usage: mixed_load.py BIN_DIR"""
import os
import socket
import sys
import tempfile
import time

from example_service import ExampleProgram
from mixed_calls import Mix
import load_report
from load_report import report

from harness import check, finish, need
from harness.monitor import MonitorClient


def free_tcp_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


need("sipp", "sox", "espeak-ng")
bin_dir = sys.argv[1]
light = os.environ.get("CI") == "true" or bool(os.environ.get("LIGHT"))
LINES = 256
rate = float(os.environ.get("MIX_RATE", 20 if light else 30))
seconds = int(os.environ.get("MIX_SECONDS", 60 if light else 1200))
work = tempfile.mkdtemp(prefix="hblines_mixed_")
mon_port = free_tcp_port()
prog = ExampleProgram(bin_dir, work, lines=f"0-{LINES - 1}",
                      extra=("MONITOR_MAX_CONN=2", f"MONITOR_PORT={mon_port}", "IS_DISP_SENTE=1", "DISP_DELAY=200"))
target = f"127.0.0.1:{prog.sip_port}"
mon = None


def line_states():
    """line -> (status, running statement) from the remote monitor."""
    global mon
    try:
        mon.request()
    except OSError:
        # The server closes a monitor that asked nothing for a minute (the load runs longer).
        mon.close()
        mon = MonitorClient(mon_port)
        mon.request()
    for _ in range(40):
        if len(mon.grid) >= mon.lines * 8:
            break
        mon.request()
    return {ln: (mon.grid.get((ln, 2), (0, 0, ""))[2], mon.grid.get((ln, 4), (0, 0, ""))[2]) for ln in range(LINES)}


def not_waiting():
    return {ln: s for ln, s in line_states().items() if s[1] != "WaitRing(1)" or s[0].startswith(("连通", "Conn"))}


def all_waiting(timeout):
    end = time.monotonic() + timeout
    left = None
    while time.monotonic() < end:
        left = not_waiting()
        if not left:
            return {}
        time.sleep(1)
    return left


def counts():
    return load_report.counts(prog.p.pid)


def fd_targets():
    return load_report.fd_targets(prog.p.pid)


def run_mix(r, secs, tag):
    folder = os.path.join(work, tag)
    os.makedirs(folder)
    mix = Mix(folder, target, r, secs, tag=tag)
    try:
        mix.wait(secs + 240)
    finally:
        mix.stop()
    return mix.results()


def show_errors(tag, kinds):
    for kind in kinds:
        path = os.path.join(work, tag, f"{tag}_{kind}", "errors.log")
        if os.path.exists(path) and os.path.getsize(path):
            with open(path, errors="replace") as f:
                text = f.read()
            print(f"--- {kind}: first unexpected messages of sipp ---\n{text[:1500]}")


try:
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        try:
            mon = MonitorClient(mon_port)
            break
        except OSError:
            time.sleep(1)
    check(mon is not None, "the remote monitor answers")
    left = all_waiting(120)
    check(not left, f"all {LINES} lines wait for a ring ({len(left)} not: {list(left.items())[:5]})")
    # A first small burst brings up what the first calls make once; its faults are reported
    # and checked with the load's.
    warm_bad = report(run_mix(2, 8, "warm"))
    show_errors("warm", warm_bad)
    check(not all_waiting(90), "every line waits again after the burst")
    time.sleep(6)   # channels return to idle 5 s after their call ended
    before, fds_before = counts(), fd_targets()
    print(f"load: {rate:g} calls/s for {seconds} s over {LINES} lines", flush=True)
    t0 = time.monotonic()
    results = run_mix(rate, seconds, "load")
    print(f"the load ran {time.monotonic() - t0:.0f} s")
    bad = report(results)
    show_errors("load", bad)
    total = sum(r["calls"] for r in results.values())
    refused = sum(sum(r["refused"].get(c, 0) for c in (480, 486, 503)) for r in results.values())
    print(f"{total} calls, {refused} INVITEs refused by the program")
    left = all_waiting(120)
    print(f"{LINES - len(left)} of {LINES} lines are back waiting for a ring")
    for ln, (status, stmt) in list(left.items())[:10]:
        print(f"line {ln}: status {status!r}, running {stmt!r}; prints {prog.stdout_of(ln)[-120:]!r}")
    time.sleep(6)
    after = counts()
    print(f"threads/descriptors while idle: before {before}, after {after}")
    grown = sorted(t for fd, t in fd_targets().items() if fds_before.get(fd) != t and "/_stdout" not in t)
    if grown and after[1] > before[1]:
        kinds = {}
        for t in grown:
            k = t.split(":")[0] if ":" in t else os.path.dirname(t)
            kinds[k] = kinds.get(k, 0) + 1
        print(f"descriptors new since the idle count: {kinds}; e.g. {grown[:5]}")
    # Everything above is printed first, so that one run tells all it found.
    check(prog.p.poll() is None, "the program is still running")
    check(not bad and not warm_bad, "every call of every kind ended as expected (each INVITE had a final response)")
    check(not left, f"every line is back waiting for a ring ({len(left)} are not)")
    check(after[0] <= before[0] and after[1] <= before[1], "no thread or descriptor growth")
finally:
    if mon:
        mon.close()
    rc = prog.stop()
    if os.environ.get("KEEP_WORK"):
        print("work folder kept:", work)
finish(rc, work)
