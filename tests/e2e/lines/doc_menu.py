#!/usr/bin/env python3
"""The menu service of docs/flow-language.md, taken from the page as it stands, on a SIP line, one
branch after another (doc_services.py runs it as a service of two lines):
callers who key 1 (the time), 2 (the message), 3 (their number read back), 9 (a wrong key) or
nothing (the time-out), and one who hangs up during the welcome, each leave one line in calls.txt
with the caller's name and the branch taken; the flow's own hang-ups reach the peer as BYE.

Usage: doc_menu.py BIN_DIR"""
import os
import re
import subprocess
import sys
import tempfile
import time
from harness import finish, Program, RtpPeer, SipPeer, check, fail, wait_until, frames_of, need


need("sox")
bin_dir = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
doc = os.path.join(here, "..", "..", "..", "docs", "flow-language.md")
with open(doc, encoding="utf-8") as f:
    m = re.search(r"^### An example: a small menu\n.*?^```hbs-service\n(.*?)^```", f.read(), re.S | re.M)
if not m:
    fail("docs/flow-language.md holds no menu service under \"An example: a small menu\"")
flow = m.group(1)

work = tempfile.mkdtemp(prefix="hbdoc_menu_")
for d in ("prompts", "prompts/en", "messages"):
    os.makedirs(os.path.join(work, d))


def tone(path, seconds, freq):
    subprocess.run(["sox", "-q", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer", path,
                    "synth", str(seconds), "sine", str(freq), "vol", "0.3"], check=True)


for name, secs in (("welcome", 0.4), ("menu", 0.3), ("message", 0.3), ("timeout", 0.3), ("invalid", 0.3),
                   ("goodbye", 0.3)):
    tone(os.path.join(work, "prompts", name + ".wav"), secs, 600)
for d in range(10):
    tone(os.path.join(work, "prompts", "en", f"{d}.wav"), 0.1, 400 + 50 * d)
long_welcome = os.path.join(work, "prompts", "welcome.wav")

prog = Program(bin_dir, work, flow, lines="0")
check(prog.p.poll() is None, "the program runs the example")
target = ("127.0.0.1", prog.sip_port)
calls_txt = os.path.join(work, "calls.txt")
silence = frames_of(b"\x00\x00" * 8000, 8)


def records():
    try:
        with open(calls_txt, encoding="utf-8", errors="replace") as f:
            return [ln.rstrip("\n") for ln in f]
    except OSError:
        return []


def call(user, digit=None, hang_up_early=False):
    before = len(records())
    # The line's channel stays taken for a few seconds after a call: a 503 meanwhile is tried again.
    end = time.monotonic() + 15
    while True:
        rtp = RtpPeer()
        sip = SipPeer("127.0.0.2", target, user)
        final = sip.invite(rtp.port, (8, 101))
        if final is None or final.code != 503 or time.monotonic() > end:
            break
        rtp.close()
        sip.close()
        time.sleep(0.5)
    check(final is not None and final.code == 200, f"{user}: answered ({final.code if final else None})")
    _, media_port, _ = sip.answer_media()
    rtp.send_paced(media_port, 8, silence, loop=True)
    if hang_up_early:
        time.sleep(0.1)
        bye = sip.bye()
        check(bye is not None and bye.code == 200, f"{user}: the caller's BYE is answered")
    else:
        if digit:
            time.sleep(1.0)   # welcome and menu played (a key during them stops the play)
            resp = sip.info_digit(digit)
            check(resp is not None and resp.code == 200, f"{user}: INFO {digit} answered")
        check(wait_until(lambda: sip.byes > 0, 20), f"{user}: the flow hung up (BYE)")
    check(wait_until(lambda: len(records()) > before, 10), f"{user}: one line written to calls.txt")
    rtp.close()
    sip.close()
    time.sleep(0.3)
    return records()[before:]


try:
    cases = [("alice", "1", False, "time"), ("erin", "2", False, "message"), ("2025550123", "3", False, "caller"),
             ("bob", "9", False, "invalid"), ("carol", None, False, "timeout"), ("dave", None, True, "none")]
    for user, digit, early, branch in cases:
        got = call(user, digit, early)
        print(f"{user}: {got}")
        check(len(got) == 1, f"{user}: exactly one line for the call")
        check(re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} : line 0 caller " + user + " choice " + branch,
                           got[0]) is not None, f"{user}: the line names the caller and the branch {branch}")
    check(len(records()) == len(cases), "one line per call, no more")
finally:
    rc = prog.stop()

finish(rc, work)
