#!/usr/bin/env python3
"""A line takes its next call as soon as its flow ended the last one, and the stack never
refuses a caller while a line waits.

Short calls: 8 lines answering callers that hang up 0.5 s after their ACK, 2 calls/s for 60 s
(CI=true: 30 s): every call succeeds, so none got 503 (a line is free again right after its
call, not 5 s later). High rate: 1,024 lines with a 1 s prompt, 100 then 150 calls/s for 60 s
each (CI=true: 256 lines, 60 calls/s for 20 s): every call succeeds, so every INVITE got its
final answer and none a 480 or 503 (far fewer lines than there are are ever in a call).

Usage: handoff_load.py BIN_DIR"""
import os
import re
import subprocess
import sys
import tempfile
from harness import finish, Program, check, free_udp_port, need


need("sipp", "sox")
bin_dir = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
ci = os.environ.get("CI") == "true"
work = tempfile.mkdtemp(prefix="hblines_handoff_")


def flow(prompt):
    return f"""SetSndDir("voc", "", "")
SetSndExt(".wav")
WaitRing(1)
Play("{prompt}")
Hangup()
Print("d")
"""


def run_sipp(prog, folder, scenario, rate, seconds):
    """sipp places rate calls/s for seconds; its counts of successful and failed calls and the
    unexpected messages (a 480 or 503 instead of the 200) by code."""
    n = rate * seconds
    stat = os.path.join(folder, f"sipp_{rate}.csv")
    errs = os.path.join(folder, f"sipp_{rate}_errors.log")
    cmd = ["sipp", "-sf", os.path.join(here, "scenarios", scenario), "-i", "127.0.0.2",
           "-p", str(free_udp_port("127.0.0.2")), "-r", str(rate), "-m", str(n),
           "-timeout", str(seconds + 60) + "s", "-timeout_error", "-trace_stat", "-stf", stat,
           "-trace_err", "-error_file", errs, "-fd", "1000", "-l", "5000",
           f"127.0.0.1:{prog.sip_port}"]
    subprocess.run(cmd, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=seconds + 120)
    with open(stat) as f:
        rows = [ln.strip().split(";") for ln in f if ln.strip()]
    head, last = rows[0], rows[-1]
    ok = int(last[head.index("SuccessfulCall(C)")])
    failed = int(last[head.index("FailedCall(C)")])
    codes = {}
    if os.path.exists(errs):
        with open(errs, errors="replace") as f:
            for code in re.findall(r"received 'SIP/2\.0 (\d+)", f.read()):
                codes[code] = codes.get(code, 0) + 1
    return n, ok, failed, codes


def phase(name, lines, prompt, scenario, rates, seconds):
    folder = os.path.join(work, name)
    os.makedirs(os.path.join(folder, "voc"))
    secs = {"long": 20, "second": 1}[prompt]
    subprocess.run(["sox", "-q", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer",
                    os.path.join(folder, "voc", prompt + ".wav"), "synth", str(secs), "sine", "500", "vol", "0.3"],
                   check=True)
    prog = Program(bin_dir, folder, flow=flow(prompt), lines=f"0-{lines - 1}")
    try:
        for rate in rates:
            n, ok, failed, codes = run_sipp(prog, folder, scenario, rate, seconds)
            print(f"{name}: {lines} lines, {rate} calls/s for {seconds} s: {ok} of {n} succeeded, "
                  f"{failed} failed, unexpected answers {codes}")
            check(ok == n and failed == 0 and not codes,
                  f"{name} at {rate}/s: every call answered, no 480 or 503")
    finally:
        rc = prog.stop()
    return rc


rc = phase("short", 8, "long", "uac_short_call.xml", [2], 30 if ci else 60)
if rc == 0:
    if ci:
        rc = phase("rate", 256, "second", "uac_wait_bye.xml", [60], 20)
    else:
        rc = phase("rate", 1024, "second", "uac_wait_bye.xml", [100, 150], 60)
finish(rc, work)
