#!/usr/bin/env python3
"""Load: sipp places calls at 20 calls/s against many lines running an answering flow (answer,
3 s prompt, hang-up by the program). Checks: no failed call; every line is back waiting for a
ring at the end; the program's threads and descriptors, counted while idle after a first burst
of calls and again after the whole run, are the same.
Full mode: 256 lines, 100 then 2,000 calls at 20/s. CI=true: 128 lines, 30 then 100 calls at 10/s. A SIP
channel stays taken 5 s after its call ends, so a call holds a line for about 9 s.

Usage: load_calls.py BIN_DIR"""
import os
import re
import subprocess
import sys
import tempfile
import time
from harness import finish, Program, check, free_udp_port, need


need("sipp", "sox")
bin_dir = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
ci = os.environ.get("CI") == "true"
lines, calls, rate, warm = (128, 100, 10, 30) if ci else (256, 2000, 20, 100)
work = tempfile.mkdtemp(prefix="hblines_load_")
os.makedirs(os.path.join(work, "voc"))
subprocess.run(["sox", "-q", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer",
                os.path.join(work, "voc", "prompt.wav"), "synth", "3", "sine", "500", "vol", "0.3"], check=True)
flow = """SetSndDir("voc", "", "")
SetSndExt(".wav")
Print("w")
WaitRing(1)
Play("prompt")
Hangup()
Print("d")
"""
prog = Program(bin_dir, work, flow=flow, lines=f"0-{lines - 1}")
scenario = os.path.join(here, "scenarios", "uac_wait_bye.xml")


def idle_counts():
    pid = prog.p.pid
    return len(os.listdir(f"/proc/{pid}/task")), len(os.listdir(f"/proc/{pid}/fd"))


def all_waiting(timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if all(prog.stdout_of(i).endswith("w") for i in range(lines)):
            return True
        time.sleep(0.2)
    return False


def run_sipp(n, tag):
    stat = os.path.join(work, f"{tag}.csv")
    cmd = ["sipp", "-sf", scenario, "-i", "127.0.0.2", "-p", str(free_udp_port("127.0.0.2")),
           "-r", str(rate), "-m", str(n), "-timeout", str(n // rate + 60) + "s",
           "-timeout_error", "-trace_stat", "-stf", stat, "-fd", "1000",
           f"127.0.0.1:{prog.sip_port}"]
    t0 = time.monotonic()
    r = subprocess.run(cmd, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       text=True, timeout=n // rate + 120)
    took = time.monotonic() - t0
    ok = failed = -1
    with open(stat) as f:
        rows = [ln.strip().split(";") for ln in f if ln.strip()]
    head, last = rows[0], rows[-1]
    ok = int(last[head.index("SuccessfulCall(C)")])
    failed = int(last[head.index("FailedCall(C)")])
    return r.returncode, ok, failed, took


try:
    check(all_waiting(60), f"all {lines} lines wait for a ring")
    rc, ok, failed, took = run_sipp(warm, "warm")
    check(rc == 0 and ok == warm and failed == 0, f"first burst: {ok} of {warm} calls succeeded, {failed} failed")
    check(all_waiting(20), "every line waits for a ring again")
    time.sleep(6)   # channels return to idle 5 s after their call ended
    before = idle_counts()
    rc, ok, failed, took = run_sipp(calls, "load")
    print(f"load: {calls} calls at {rate}/s over {lines} lines in {took:.1f} s: {ok} succeeded, {failed} failed")
    check(rc == 0 and ok == calls and failed == 0, "no failed call under load")
    check(all_waiting(20), "every line is back waiting for a ring")
    time.sleep(6)
    after = idle_counts()
    print(f"threads/descriptors while idle: before {before}, after {after}")
    # Fewer is fine (threads of the first burst may end later); more would be a leak.
    check(after[0] <= before[0] and after[1] <= before[1], "no thread or descriptor growth")
    answered = sum(prog.stdout_of(i).count("d") for i in range(lines))
    check(answered == calls + warm, f"the lines completed {answered} calls")
finally:
    rc = prog.stop()
finish(rc, work)
