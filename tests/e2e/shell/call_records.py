#!/usr/bin/env python3
"""What the calls' hang-up handlers record is written when the flows are reloaded (SIGHUP) or the
program stops (SIGTERM) during calls (headless).

Reload: two lines run a flow that answers, talks for a few seconds, hangs up, and whose OnDisconn
handler appends one record per call to records.txt, naming who ended the call.
1. A call is answered, SIGHUP comes, then the caller hangs up: its record is written.
2. A call is answered, SIGHUP comes, then the flow hangs up: its record is written.
3. The script gets a typo and SIGHUP: the reload is refused on stderr with the file and line of
   the error; the lines keep their flow (a new call is answered by it) and no call gets a BYE.
4. The script is fixed while that call talks, and SIGHUP: the call keeps going until its own
   flow hangs up; the next call runs the fixed script.
Stop: one line runs a flow whose OnDisconn handler takes a second (as a slow database write
might), then records the call, and whose OnSysQuit handler, after it, records the stop; sipp
calls it, a program of its own for each case.
5. SIGTERM while the call talks (the flow in Sleep): the program hangs the call up (sipp gets its
   BYE), the call's record is written, then the stop's, and the program exits 0.
6. sipp hangs up and SIGTERM comes 20 ms after its BYE: the same two records, in that order.

Usage: call_records.py BIN_DIR"""
import os
import signal
import subprocess
import sys
import tempfile
import time
from harness import Program, check, finish, wait_until, log_text, need, remove, RtpPeer, SipPeer, frames_of
from harness.peers import SCENARIOS, sipp_counts, start_sipp


need("sipp")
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


def records(folder=work):
    try:
        with open(os.path.join(folder, "records.txt")) as f:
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
check(rc == 0, "the program stopped cleanly on SIGTERM after the reloads")
remove(work)

STOP_FLOW = """WaitRing(1)
Print("talk;")
Sleep(20)
Hangup()
OnDisconn()
Sleep(1)
TextFileAppend("records.txt", "call ended", 1)
return(0)
OnSysQuit()
TextFileAppend("records.txt", "stopped", 1)
"""


def stop_case(name, scenario, extra, signal_now):
    """One program, one sipp call on its line; signal_now(prog) sends SIGTERM at the case's
    moment (or leaves it to sipp). Both records must be written in order, sipp's call complete
    and the program end with 0. Gives the work folder."""
    folder = tempfile.mkdtemp(prefix=f"hbshell_{name}_")
    p = Program(bin_dir, folder, flows={"stop.hbs": STOP_FLOW}, lists=["0=stop.hbs"])
    code = None
    try:
        sipp = start_sipp(p, folder, 1, 1, name, os.path.join(SCENARIOS, scenario), extra(p))
        check(p.wait_output(0, "talk;", 10), f"{name}: the call is answered")
        signal_now(p)
        try:
            p.p.wait(40)
        except subprocess.TimeoutExpired:
            pass
        check(p.p.poll() is not None, f"{name}: the program ended")
        sipp.wait(30)
        ok, failed = sipp_counts(folder, name)
        check((ok, failed) == (1, 0), f"{name}: sipp's call completed ({ok} ok, {failed} failed)")
        check(records(folder) == ["call ended", "stopped"],
              f"{name}: the call's record, then the stop's: {records(folder)}")
    finally:
        code = p.stop()
        if code != 0:
            print(p.log_tail())
    check(code == 0, f"{name}: the program ended with 0")
    return folder


# ---- 5: SIGTERM while the call talks ----
def term_during_talk(p):
    time.sleep(0.5)
    os.kill(p.p.pid, signal.SIGTERM)


remove(stop_case("term_talking", "uac_wait_bye.xml", lambda p: [], term_during_talk))

# ---- 6: the caller's BYE, SIGTERM 20 ms later (sipp sends both) ----
work = stop_case("term_after_bye", "uac_bye_then_signal.xml",
                 lambda p: ["-d", "1000", "-key", "sigpid", str(p.p.pid), "-key", "signal", "TERM",
                            "-key", "sigdelay", "0.02"],
                 lambda p: None)
finish(0, work)
