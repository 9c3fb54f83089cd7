#!/usr/bin/env python3
"""SIGHUP reloads the flows of the running program (headless) without cutting a call.

The example's answering flow (examples/answer.hbs, its prompts made as tones) runs on lines 0-3.
Call A is answered and hears the welcome prompt; the flow's script is changed on disk and the
program gets SIGHUP. Call A plays on: the digits sent after the prompt are read back and the
flow's own BYE comes at the end of its script, seconds after the SIGHUP. Call B, placed right
after the SIGHUP while the idle lines reload, gets a final answer (not a ringing line). The
program keeps running, and call C, after A, runs the changed script. SIGTERM then ends the
program with 0.

Usage: reload_sighup.py BIN_DIR"""
import os
import signal
import subprocess
import sys
import tempfile
import time
from harness import Program, check, finish, wait_until, log_text, RtpPeer, SipPeer, frames_of, need


need("sox")
bin_dir = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
example = os.path.join(here, "..", "..", "..", "examples", "answer.hbs")
for k in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
    os.environ.pop(k, None)
work = tempfile.mkdtemp(prefix="hbshell_reload_")
prompts = os.path.join(work, "prompts")
os.makedirs(os.path.join(prompts, "zh"))
os.makedirs(os.path.join(work, "messages"))
WELCOME_S = 4.0
for name, secs, freq in (("welcome", WELCOME_S, 440), ("entered", 0.4, 660), ("goodbye", 0.4, 880)):
    subprocess.run(["sox", "-q", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer",
                    os.path.join(prompts, name + ".wav"), "synth", str(secs), "sine", str(freq), "vol", "0.3"],
                   check=True)

with open(example) as f:
    script = f.read()
check('Print("call from ")' in script, "the example flow prints its caller")
prog = Program(bin_dir, work, flows={"answer.hbs": script}, lists=["0-3=answer.hbs"])
target = ("127.0.0.1", prog.sip_port)
silence = frames_of(b"\x00\x00" * 8000, 8)


def outputs():
    return [prog.stdout_of(i) for i in range(4)]


rc = None
try:
    check(wait_until(lambda: "Run End." in log_text(work), 60), "the lines are loaded")
    time.sleep(1.5)   # the lines' start waves

    # ---- call A: talking when SIGHUP comes ----
    rtp_a = RtpPeer()
    sip_a = SipPeer("127.0.0.2", target, "first")
    final = sip_a.invite(rtp_a.port, (8, 101))
    check(final is not None and final.code == 200, f"call A answered ({final.code if final else None})")
    t_answer = time.monotonic()
    _, media_a, _ = sip_a.answer_media()
    rtp_a.send_paced(media_a, 8, silence, loop=True)
    check(wait_until(lambda: any("call from" in o for o in outputs()), 5), "call A's flow runs")
    line_a = next(i for i, o in enumerate(outputs()) if "call from" in o)
    time.sleep(1.0)
    with open(os.path.join(work, "answer.hbs"), "w") as f:
        f.write(script.replace('Print("call from ")', 'Print("reloaded call from ")'))
    os.kill(prog.p.pid, signal.SIGHUP)
    t_hup = time.monotonic()

    # ---- call B: rings while the idle lines reload ----
    time.sleep(0.05)
    rtp_b = RtpPeer()
    sip_b = SipPeer("127.0.0.3", target, "second")
    final_b = sip_b.invite(rtp_b.port, (8, 101), timeout=15)
    check(final_b is not None, f"call B, placed during the reload, got a final answer "
                               f"({final_b.code if final_b else 'none'} after {time.monotonic() - t_hup:.2f} s)")
    if final_b.code == 200:
        check(sip_b.bye() is not None, "call B hung up")
    rtp_b.close()
    sip_b.close()

    check(prog.p.poll() is None, "the program runs on after SIGHUP")
    check(wait_until(lambda: "SIGHUP: reload requested." in log_text(work), 5), "the log notes the SIGHUP reload")
    # The welcome prompt plays to its end; then the digits are read back.
    time.sleep(max(0.0, t_answer + WELCOME_S + 0.8 - time.monotonic()))
    check(sip_a.byes == 0, "call A was not hung up by the reload")
    for d in "42#":
        resp = sip_a.info_digit(d)
        check(resp is not None and resp.code == 200, f"INFO {d} answered 200")
    check(wait_until(lambda: sip_a.byes > 0, 20), "call A got the flow's BYE at the end of its script")
    waited = time.monotonic() - t_hup
    print(f"call A: BYE {waited:.2f} s after SIGHUP")
    check(waited >= WELCOME_S - 1.0, "the BYE came at the script's end, not right after the SIGHUP")
    out_a = prog.stdout_of(line_a)
    check("call from <sip:first@" in out_a and ", keys 42" in out_a,
          f"call A ran the old script to its end, its output kept: {out_a!r}")
    check("reloaded" not in out_a, "call A's flow was not replaced during the call")
    rtp_a.close()
    sip_a.close()

    # ---- call C: the changed script ----
    rtp_c = RtpPeer()
    sip_c = SipPeer("127.0.0.3", target, "third")
    final = sip_c.invite(rtp_c.port, (8, 101))
    check(final is not None and final.code == 200, f"call C answered ({final.code if final else None})")
    check(wait_until(lambda: any("reloaded call from <sip:third@" in o for o in outputs()), 5),
          "call C runs the reloaded script")
    check(sip_c.bye() is not None, "call C hung up")
    rtp_c.close()
    sip_c.close()
    check(prog.p.poll() is None, "the program still runs")
finally:
    rc = prog.stop()
    if rc != 0:
        print(prog.log_tail())
finish(rc, work)
