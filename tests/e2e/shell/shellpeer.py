"""What the window tests share: the lines' program helper, a free TCP port, and the flow that
answers, talks and hangs up."""
import os
import socket
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "lines"))
import sippeer  # noqa: E402,F401  (first: it may re-run the script under an interpreter with numpy)
from sippeer import Program, check, finish, free_udp_port, wait_until  # noqa: E402,F401

SCENARIO = os.path.join(here, "..", "lines", "scenarios", "uac_wait_bye.xml")

# Answers, says "t" while it talks for talk_s seconds, hangs up and says "d".
def talk_flow(talk_s):
    return f"""Print("w")
WaitRing(1)
Print("t")
Sleep({talk_s})
Hangup()
Print("d")
"""


def free_tcp_port(ip="127.0.0.1"):
    s = socket.socket()
    s.bind((ip, 0))
    p = s.getsockname()[1]
    s.close()
    return p


def start_sipp(prog, work, calls, rate, tag="sipp"):
    """sipp places calls that wait for the line's BYE; returns the process."""
    log = open(os.path.join(work, f"{tag}.out"), "w")
    cmd = ["sipp", "-sf", SCENARIO, "-i", "127.0.0.2", "-p", str(free_udp_port("127.0.0.2")),
           "-r", str(rate), "-m", str(calls), "-l", str(calls), "-timeout", "90s", "-timeout_error",
           "-trace_stat", "-stf", os.path.join(work, f"{tag}.csv"), f"127.0.0.1:{prog.sip_port}"]
    return subprocess.Popen(cmd, cwd=work, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)


def sipp_counts(work, tag="sipp"):
    with open(os.path.join(work, f"{tag}.csv")) as f:
        rows = [ln.strip().split(";") for ln in f if ln.strip()]
    head, last = rows[0], rows[-1]
    return int(last[head.index("SuccessfulCall(C)")]), int(last[head.index("FailedCall(C)")])


def log_text(work):
    import glob
    out = ""
    for f in sorted(glob.glob(os.path.join(work, "msg_log*.txt"))):
        with open(f, "rb") as fh:
            out += fh.read().decode("gbk", "replace")
    return out
