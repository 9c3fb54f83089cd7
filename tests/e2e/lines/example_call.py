#!/usr/bin/env python3
"""The example service (examples/answer.hbs) as callers meet it, on one SIP line:
Call 1 keys 0 #, speaks, and ends the message with # as the prompt asks: the message lands in a
file of its own, the caller hears "saved" and "goodbye", the program hangs up, and the line
prints that the flow hung up.
Call 2 keys 0 # and hangs up during the recording: a second message file (the first one is
kept), and the line prints that the caller hung up.
Call 3 on the same line hears the welcome prompt (the recording's voice settings are gone).

Usage: example_call.py BIN_DIR"""
import os
import re
import sys
import tempfile
import time

from harness.measure import corr_best
from example_service import ExampleProgram, received_audio, rfc2833
from harness import RtpPeer, SipPeer, check, finish, wait_until, frames_of, need, tone

need("espeak-ng", "sox")
bin_dir = sys.argv[1]
work = tempfile.mkdtemp(prefix="hbexample_call_")
prog = ExampleProgram(bin_dir, work, lines="0-0")
target = ("127.0.0.1", prog.sip_port)
silence = frames_of(b"\x00\x00" * 8000, 8)
voice = frames_of(tone((440, 660), 1.0, 4000), 8)
msg_name = re.compile(r"msg0-\d{8}-\d{6}\.wav$")


def call(user):
    """A call answered by line 0 (its channel may still be in its end phase: retried)."""
    rtp, sip = RtpPeer(), SipPeer("127.0.0.2", target, user)
    end = time.monotonic() + 20
    while True:
        final = sip.invite(rtp.port, (8, 101))
        if final is not None and final.code == 200:
            break
        if time.monotonic() > end:
            check(False, f"{user}: answered ({final.code if final else 'no answer'})")
        time.sleep(1)
    _, media_port, _ = sip.answer_media()
    rtp.send_paced(media_port, 8, silence, loop=True)
    return rtp, sip, media_port


def messages():
    return sorted(f for f in os.listdir(prog.messages) if f.endswith(".wav"))


def leave_message(rtp, media_port, calls_before):
    """Keys 0 # during the welcome prompt; returns once the recording has started and the
    caller's voice goes in."""
    check(wait_until(lambda: prog.stdout_of(0).count("call from") > calls_before, 10), "the flow took the call")
    time.sleep(1.0)
    rfc2833(rtp.sock, media_port, "0#")
    check(prog.wait_output(0, ", keys 0", 10) and prog.stdout_of(0).count(", keys 0") > calls_before,
          "0 # chose a message")
    n = len(messages())
    check(wait_until(lambda: len(messages()) > n, 15), "the recording started")
    rtp.send_paced(media_port, 8, voice, loop=True)
    time.sleep(2.0)


try:
    # ---- call 1: the message ended with # ----
    rtp, sip, port = call("first")
    leave_message(rtp, port, 0)
    rtp.stop_tx()
    rtp.send_paced(port, 8, silence, loop=True)
    rtp.take()
    rfc2833(rtp.sock, port, "#")
    check(wait_until(lambda: sip.byes == 1, 20), "the program hung up after the confirmation")
    heard = received_audio(rtp.take())
    c_saved = corr_best(heard, prog.prompt("saved"))[0]
    c_bye = corr_best(heard, prog.prompt("goodbye"))[0]
    print(f"after #: {len(heard) / 8000:.2f} s heard; correlation with saved {c_saved:.3f}, goodbye {c_bye:.3f}")
    check(c_saved >= 0.8, "the caller heard that the message was saved")
    check(c_bye >= 0.8, "the caller heard goodbye")
    check(prog.wait_output(0, " - flow hung up; ", 5), "the line says the flow ended the call")
    check("caller hung up" not in prog.stdout_of(0), "and not that the caller did")
    first = messages()
    check(len(first) == 1 and msg_name.match(first[0]), f"one message file named by line and time: {first}")
    check(first[0][:-4] in prog.stdout_of(0), "the line printed the message's name")
    rtp.close()
    sip.close()

    # ---- call 2: the caller hangs up during the recording ----
    time.sleep(1.0)   # a second later: the next message's name differs
    rtp, sip, port = call("second")
    leave_message(rtp, port, 1)
    bye = sip.bye()
    check(bye is not None and bye.code == 200, "the caller's BYE during the recording is answered")
    check(wait_until(lambda: " - caller hung up; " in prog.stdout_of(0), 10), "the line says the caller ended the call")
    rtp.close()
    sip.close()
    both = messages()
    check(len(both) == 2 and all(msg_name.match(f) for f in both) and first[0] in both,
          f"the second message is a file of its own, the first is kept: {both}")
    for f in both:
        size = os.path.getsize(os.path.join(prog.messages, f))
        check(size > 8000, f"{f} holds the caller's voice ({size} bytes)")

    # ---- call 3: the same line greets the next caller ----
    rtp, sip, port = call("third")
    check(wait_until(lambda: prog.stdout_of(0).count("call from") == 3, 10), "the line took the third call")
    time.sleep(3.5)
    heard = received_audio(rtp.take())
    c = corr_best(heard, prog.prompt("welcome")[:8000 * 2])[0]
    print(f"third call: {len(heard) / 8000:.2f} s heard, correlation with the welcome prompt {c:.3f}")
    check(c >= 0.8, "the next caller on the line hears the welcome prompt")
    sip.bye()
    check(wait_until(lambda: prog.stdout_of(0).count(" - caller hung up; ") == 2, 10), "the third call ended")
    rtp.close()
    sip.close()
    print("line 0 printed:", prog.stdout_of(0))
finally:
    rc = prog.stop()
finish(rc, work)
