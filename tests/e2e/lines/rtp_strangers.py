#!/usr/bin/env python3
"""The example service (examples/answer.hbs) on two SIP lines, against strangers on the media
port and re-INVITEs that stop the caller's audio:
Call 1: right after the 200, a stranger on 127.0.0.3 sends PCMA in sequence and RFC 2833 digits
5 # to the line's media port while the caller is still silent. The stranger gets no packet and
its digits key nothing; the caller (who starts its media a moment later) hears the welcome
prompt and its own digits 1 # reach the flow.
Call 2: the caller keys 0 # (the flow records for a while, sending all the time). Re-INVITEs whose
body is no SDP text (400), with 140 m-lines or a port beyond 65535 (488) are refused and change
nothing; a=inactive stops the RTP toward the caller and a=sendrecv resumes it; port 0 stops it
again (answered with port 0) and the caller's next offer resumes it.
CI=true: shorter counting windows.

Usage: rtp_strangers.py BIN_DIR"""
import os
import random
import re
import socket
import sys
import tempfile
import time
import wave

from harness.measure import corr_best
from example_service import ExampleProgram, received_audio
from harness import RtpPeer, SipPeer, Stranger, check, finish, wait_until, frames_of, rfc2833, rtp_packet, need_numpy
np = need_numpy()

try:
    socket.socket(socket.AF_INET, socket.SOCK_DGRAM).bind(("127.0.0.3", 0))
except OSError:
    print("SKIP: cannot bind 127.0.0.3")
    sys.exit(77)
ci = os.environ.get("CI") == "true"
window = 0.8 if ci else 2.0
bin_dir = sys.argv[1]
work = tempfile.mkdtemp(prefix="hbrtp_strangers_")


def make_prompts(folder):
    """The service's prompts as distinct tone sequences (quick to make; the welcome prompt is
    told apart from anything else by correlation)."""
    os.makedirs(folder)
    rng = np.random.default_rng(7)
    for name, seconds in (("welcome", 4.0), ("record", 1.0), ("tone", 0.4), ("entered", 0.5),
                          ("saved", 1.0), ("goodbye", 0.5), ("timeout", 1.0), ("1", 0.3)):
        t = np.arange(int(8000 * seconds)) / 8000
        freqs = rng.uniform(300, 3000, size=int(seconds * 10) + 1)
        x = np.sin(2 * np.pi * freqs[(t * 10).astype(int)] * t) * (0.6 + 0.4 * np.sin(2 * np.pi * 1.7 * t))
        with wave.open(os.path.join(folder, name + ".wav"), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(8000)
            w.writeframes((x * 12000).astype("<i2").tobytes())


make_prompts(os.path.join(work, "made_prompts"))
prog = ExampleProgram(bin_dir, work, lines="0-1", prompts=os.path.join(work, "made_prompts"))
prog.sip_lines = [0, 1]
target = ("127.0.0.1", prog.sip_port)
silence = frames_of(b"\x00\x00" * 8000, 8)


def out():
    """What both lines printed (the second call may go to either)."""
    return prog.stdout_of(0) + prog.stdout_of(1)


def invite(sip, rtp_port):
    """A call answered by line 0 (its channel may still be in its end phase: retried)."""
    end = time.monotonic() + 20
    while True:
        final = sip.invite(rtp_port, (8, 101), timeout=3)
        if final is not None and final.code == 200:
            return sip.answer_media()[1]
        if time.monotonic() > end:
            check(False, f"answered ({final.code if final else 'no answer'})")
        time.sleep(1)


def reinvite(sip, body):
    """A re-INVITE in the call; its final answer (a 2xx acknowledged)."""
    cseq = sip.request("INVITE", body)
    final = sip.wait(lambda m: m.cseq_method() == "INVITE" and m.code >= 200
                     and m.get("cseq").split()[0] == str(cseq), 5)
    if final is not None and final.code < 300:
        sip.request("ACK")
    return final


def rtp_in(rtp, seconds):
    """RTP packets the caller receives within the next seconds (after a short settling time)."""
    time.sleep(0.3)
    rtp.take()
    time.sleep(seconds)
    return len(rtp.take())


t_start = time.monotonic()
try:
    prog.wait_offered(30)
    # ---- call 1: a stranger before the caller's media ----
    stranger = Stranger("127.0.0.3")
    got_by_stranger = stranger.got
    rtp, sip = RtpPeer(), SipPeer("127.0.0.2", target, "first")
    port = invite(sip, rtp.port)
    answered = time.monotonic()
    seq, ts = random.randrange(30000), random.randrange(1 << 30)
    for i in range(10):
        stranger.sendto(rtp_packet(8, seq + i, ts + 160 * i, 0x5757, silence[i]), ("127.0.0.1", port))
        time.sleep(0.02)
    # Once the flow runs (it forgets keys of before its answer), the stranger's digits.
    check(wait_until(lambda: "call from" in out(), 10), "the flow took the call")
    rfc2833(stranger, port, "5#", seq=seq + 10, ts=ts + 1600, ssrc=0x5757)
    print(f"the stranger sent from 0 to {time.monotonic() - answered:.2f} s after the answer; "
          "then the caller's media starts")
    rtp.send_paced(port, 8, silence, loop=True)
    time.sleep(3.5)
    pk = rtp.take()
    heard = received_audio(pk)
    # The quarter seconds of the prompt's first two, each looked for on its own (a frame the
    # player skips under load shifts what follows it).
    welcome = prog.prompt("welcome")
    cs = [corr_best(heard, welcome[i * 2000:(i + 1) * 2000])[0] for i in range(8)]
    print(f"caller: {len(heard) / 8000:.2f} s heard, correlations with the welcome prompt "
          f"{' '.join(f'{c:.2f}' for c in cs)}; stranger: {len(got_by_stranger)} packets")
    check(sum(c >= 0.8 for c in cs) >= 6, "the caller hears the welcome prompt")
    rfc2833(rtp.sock, port, "1#")
    check(wait_until(lambda: ", keys 1" in out(), 10), "the caller's digits reach the flow")
    check(", keys 5" not in out(), "the stranger's digits keyed nothing")
    check(not got_by_stranger, "the stranger got no packet")
    stranger.close()
    sip.bye()
    check(wait_until(lambda: " - caller hung up; " in out(), 10), "the first call ended")
    rtp.close()
    sip.close()

    # ---- call 2: re-INVITEs refused, then the caller's audio stopped and taken back ----
    rtp, sip = RtpPeer(), SipPeer("127.0.0.2", target, "second")
    port = invite(sip, rtp.port)
    rtp.send_paced(port, 8, silence, loop=True)
    check(wait_until(lambda: out().count("call from") == 2, 10), "the flow took the second call")
    time.sleep(1.0)
    rfc2833(rtp.sock, port, "0#")
    check(wait_until(lambda: out().count(", keys 0") == 1, 10), "0 # chose a message")
    offer = sip.sdp(rtp.port)
    many = offer.split("m=audio")[0] + "".join(f"m=audio {rtp.port + 2 * i} RTP/AVP 8\r\n" for i in range(140))
    for name, body, code in (("no SDP text", "\x16\x03\x01\x02\x00binary\x01\x7f", 400),
                             ("140 m-lines", many, 488),
                             ("port 65536", offer.replace(f"m=audio {rtp.port}", "m=audio 65536"), 488),
                             ("port 99999999999", offer.replace(f"m=audio {rtp.port}", "m=audio 99999999999"), 488)):
        final = reinvite(sip, body)
        check(final is not None and final.code == code,
              f"a re-INVITE with {name} is refused with {code} ({final.code if final else 'no answer'})")
    before = rtp_in(rtp, window)
    print(f"RTP toward the caller after the refused re-INVITEs: {before} packets in {window} s")
    check(before >= 40 * window, "the refused re-INVITEs changed nothing")

    for name, body, answer in (("a=inactive", offer + "a=inactive\r\n", r"a=inactive"),
                               ("port 0", offer.replace(f"m=audio {rtp.port}", "m=audio 0"), r"m=audio 0 ")):
        final = reinvite(sip, body)
        check(final is not None and final.code == 200 and re.search(answer, final.body),
              f"a re-INVITE with {name} is answered with {answer}")
        held = rtp_in(rtp, window)
        final = reinvite(sip, offer + "a=sendrecv\r\n")
        check(final is not None and final.code == 200 and "a=sendrecv" in final.body, "a=sendrecv is answered")
        back = rtp_in(rtp, window)
        print(f"{name}: {held} packets while held, {back} after a=sendrecv")
        check(held == 0, f"no RTP toward the caller after {name}")
        check(back >= 40 * window, "RTP toward the caller again after a=sendrecv")
    sip.bye()
    check(wait_until(lambda: out().count(" - caller hung up; ") == 2, 10), "the second call ended")
    rtp.close()
    sip.close()
    print("the lines printed:", out())
    print(f"calls took {time.monotonic() - t_start:.1f} s")
finally:
    rc = prog.stop()
finish(rc, work)
