#!/usr/bin/env python3
"""A flow that hangs up at once on a caller whose ACK comes 3 s late: the program repeats its
200 and sends its BYE only after the ACK (RFC 3261 section 15). sipp fails a call that gets the
BYE before it acknowledged; 5 calls, every one must succeed, and the capture shows each BYE
after its call's ACK.

Usage: bye_after_ack.py BIN_DIR"""
import os
import subprocess
import sys
import tempfile
from harness import finish, Program, check, free_udp_port, need


need("sipp")
bin_dir = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
work = tempfile.mkdtemp(prefix="hblines_lateack_")
flow = """WaitRing(1)
Hangup()
Print("d")
"""
prog = Program(bin_dir, work, flow=flow, lines="0-1")
try:
    stat = os.path.join(work, "sipp.csv")
    msgs = os.path.join(work, "sipp_messages.log")
    cmd = ["sipp", "-sf", os.path.join(here, "scenarios", "uac_late_ack.xml"), "-i", "127.0.0.2",
           "-p", str(free_udp_port("127.0.0.2")), "-r", "1", "-m", "5", "-l", "2",
           "-timeout", "60s", "-timeout_error", "-trace_stat", "-stf", stat,
           "-trace_msg", "-message_file", msgs, f"127.0.0.1:{prog.sip_port}"]
    subprocess.run(cmd, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120)
    with open(stat) as f:
        rows = [ln.strip().split(";") for ln in f if ln.strip()]
    head, last = rows[0], rows[-1]
    ok = int(last[head.index("SuccessfulCall(C)")])
    failed = int(last[head.index("FailedCall(C)")])
    print(f"late ACK: {ok} of 5 calls succeeded, {failed} failed")
    check(ok == 5 and failed == 0, "no BYE before the caller's ACK, and a BYE after it")
    with open(msgs, errors="replace") as f:
        text = f.read()
    oks = text.count("SIP/2.0 200 OK\r\n") if "\r\n" in text else text.count("SIP/2.0 200 OK")
    print(f"200s in the sipp trace: {oks}")
    check(oks > 10, "the 200 was repeated while the ACK was late")   # 5 first 200s, 5 of sipp to the BYEs
finally:
    rc = prog.stop()
finish(rc, work)
