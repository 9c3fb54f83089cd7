#!/usr/bin/env python3
"""SIGHUP during calls (headless): what the calls' hang-up handlers record is written, a script
with a compile error changes nothing, and the fixed script's reload leaves a talking call alone.

Two lines run a flow that answers, talks for a few seconds, hangs up, and whose OnDisconn handler
appends one record per call to records.txt, naming who ended the call.
1. A call is answered, SIGHUP comes, then the caller hangs up: its record is written.
2. A call is answered, SIGHUP comes, then the flow hangs up: its record is written.
3. The script gets a typo and SIGHUP: the reload is refused on stderr with the file and line of
   the error; the lines keep their flow (a new call is answered by it) and no call gets a BYE.
4. The script is fixed while that call talks, and SIGHUP: the call keeps going until its own
   flow hangs up; the next call runs the fixed script.

Usage: reload_records.py BIN_DIR"""
import os
import signal
import sys
import tempfile
import time
from harness import Program, check, finish, wait_until, log_text, RtpPeer, SipPeer, frames_of


bin_dir = sys.argv[1]
for k in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
    os.environ.pop(k, None)
work = tempfile.mkdtemp(prefix="hbshell_records_")
TALK_S = 4
FLOW = f"""ender = "caller"
WaitRing(1)
Print("talk;")
Sleep({TALK_S})
ender = "flow"
Hangup()
OnDisconn()
TextFileAppend("records.txt", "record " + ender, 1)
"""
prog = Program(bin_dir, work, flows={"rec.hbs": FLOW}, lists=["0-1=rec.hbs"])
target = ("127.0.0.1", prog.sip_port)
silence = frames_of(b"\x00\x00" * 8000, 8)


def records():
    try:
        with open(os.path.join(work, "records.txt")) as f:
            return [ln.strip() for ln in f if ln.strip()]
    except OSError:
        return []


def out_text():
    with open(os.path.join(work, "out.txt"), "rb") as f:
        return f.read().decode("utf-8", "replace")


def call(user):
    rtp = RtpPeer()
    sip = SipPeer("127.0.0.2", target, user)
    final = sip.invite(rtp.port, (8, 101))
    check(final is not None and final.code == 200, f"call {user} answered ({final.code if final else None})")
    _, media, _ = sip.answer_media()
    rtp.send_paced(media, 8, silence, loop=True)
    return sip, rtp


def hup():
    os.kill(prog.p.pid, signal.SIGHUP)


rc = None
try:
    check(wait_until(lambda: "Run End." in log_text(work), 60), "the lines are loaded")
    time.sleep(1.0)

    # ---- 1: SIGHUP, then the caller hangs up ----
    sip, rtp = call("first")
    time.sleep(0.5)
    hup()
    time.sleep(1.0)
    check(sip.bye() is not None, "the caller hung up")
    check(wait_until(lambda: "record caller" in records(), 5), f"the caller's hang-up is recorded: {records()}")
    rtp.close()
    sip.close()
    check(prog.wait_offered(), "both lines take calls again after the reload")

    # ---- 2: SIGHUP, then the flow hangs up ----
    sip, rtp = call("second")
    time.sleep(0.5)
    hup()
    check(wait_until(lambda: sip.byes > 0, TALK_S + 5), "the flow hung up at its script's end")
    check(wait_until(lambda: "record flow" in records(), 5), f"the flow's hang-up is recorded: {records()}")
    rtp.close()
    sip.close()
    check(len(records()) == 2, f"one record per call: {records()}")
    time.sleep(1.0)

    # ---- 3: a reload with a compile error ----
    with open(os.path.join(work, "rec.hbs"), "w") as f:
        f.write(FLOW.replace('Print("talk;")', 'Plya("goodbye")'))
    hup()
    check(wait_until(lambda: "Reload refused" in out_text(), 10), "the refused reload is said on stderr")
    refused = next(ln for ln in out_text().splitlines() if "Reload refused" in ln)
    print(refused)
    check("rec.hbs(3)" in refused, "it names the file and line of the error")
    check("Reload refused" in log_text(work), "and in the log")
    sip, rtp = call("third")
    check(wait_until(lambda: any("talk;" in prog.stdout_of(n) for n in (0, 1)), 5),
          "an idle line answered with its old flow")

    # ---- 4: the fixed script's reload while that call talks ----
    with open(os.path.join(work, "rec.hbs"), "w") as f:
        f.write(FLOW.replace('Print("talk;")', 'Print("v2;")'))
    hup()
    time.sleep(1.5)
    check(sip.byes == 0, "the talking call was not hung up by the reload")
    check(wait_until(lambda: sip.byes > 0, TALK_S + 5), "its own flow hung up at the script's end")
    check(wait_until(lambda: records().count("record flow") == 2, 5), f"and recorded it: {records()}")
    rtp.close()
    sip.close()
    check(prog.wait_offered(), "both lines take calls after the reload")
    sip, rtp = call("fourth")
    check(wait_until(lambda: any("v2;" in prog.stdout_of(n) for n in (0, 1)), 5), "the next call runs the fixed script")
    check(sip.bye() is not None, "that call hung up")
    rtp.close()
    sip.close()
    check(prog.p.poll() is None, "the program still runs")
finally:
    rc = prog.stop()
    if rc != 0:
        print(prog.log_tail())
finish(rc, work)
