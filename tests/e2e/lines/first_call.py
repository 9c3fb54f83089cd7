#!/usr/bin/env python3
"""The first real calls: HbTelSipRun on 127.0.0.1 runs a flow on its SIP lines; peers on
127.0.0.2 and .3 call it.

Call 1 (PCMA and telephone-event offered): answered; the prompt the peer hears correlates with
the prompt file; RFC 2833 digits 1 2 # give "12"; SIP INFO digits 4 5 # give "45"; a 3 s
recording of what the peer sends is an A-law WAV correlating with it; the program hangs up (BYE).
Call 2 (PCMA only): in-band tones 7 8 # give "78"; the peer hangs up during a long play; the
Close handler runs. Call 3: the same line answers again. Every SIP and RTP packet captured on
loopback decodes without a malformed one.

Usage: first_call.py BIN_DIR"""
import os
import subprocess
import sys
import tempfile
import time
import harness
from harness.measure import corr_best, speech_wav
from harness import (finish, Program, RtpPeer, SipPeer, check, fail, frames_of, need, rfc2833, tone,
                     wav_samples, decode, need_numpy)
np = need_numpy()


need("espeak-ng", "sox")
bin_dir = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
work = tempfile.mkdtemp(prefix="hblines_call_")
voc = os.path.join(work, "voc")
os.makedirs(voc)
os.makedirs(os.path.join(work, "rec"))


def speech(name, text, pad=0.0):
    return speech_wav(os.path.join(voc, name + ".wav"), text, 0, pad)


prompt = speech("prompt", "Welcome. This is the line test prompt, one two three.")
speech("long", "This is a long prompt that the caller will not hear to its end. " * 3)
sent_voice = speech("peer_voice", "The caller speaks into the line for the recording test now.")

FLOW = r"""
SetSndDir("voc", "rec", "")
SetSndExt(".wav")
SetTimeoutVoc("")
keys = ""
WaitRing(1)
Print("answered;")
r = Play("prompt")
Print("play=")
Print(r)
n = GetKeys(keys, 10, 8)
Print(";k1=")
Print(keys)
if (keys == "12")
{
    n = GetKeys(keys, 10, 8)
    Print(";k2=")
    Print(keys)
    SelectLan(1)
    r = Record("msg", 3)
    SelectLan(0)
    Print(";rec=")
    Print(r)
    Print(";done|")
    Hangup()
}
else
{
    ClearKeys()
    r = Play("long")
    Print(";play2=")
    Print(r)
}
Close()
Print(";closed|")
"""

prog = Program(bin_dir, work, FLOW, lines="0-1")
target = ("127.0.0.1", prog.sip_port)
cap = harness.Capture(os.path.join(work, "cap.pcap"), f"udp port {prog.sip_port} or udp portrange {prog.rtp_base}-{prog.rtp_base + 3}")


def received_audio(packets):
    packets = sorted(packets, key=lambda p: p[2])
    pcm = b"".join(decode(p[4], 8) for p in packets if p[1] == 8)
    return np.frombuffer(pcm, dtype="<i2").astype(float)


silence = frames_of(b"\x00\x00" * 8000, 8)

try:
    # ---- call 1 ----
    rtp1 = RtpPeer()
    sip1 = SipPeer("127.0.0.2", target, "peer")
    final = sip1.invite(rtp1.port, (8, 101))
    check(final is not None and final.code == 200, f"call 1 answered ({final.code if final else None})")
    ip, media_port, pt = sip1.answer_media()
    check(pt == 8 and ip == "127.0.0.1", f"answer names PCMA on 127.0.0.1:{media_port}")
    # The peer sends silence so the program's channel latches.
    rtp1.send_paced(media_port, 8, silence, loop=True)
    check(prog.wait_output(0, "play=1", 20), "the prompt played to its end (Play returned 1)")
    heard = received_audio(rtp1.take())
    c, lag = corr_best(heard, prompt)
    print(f"prompt: {len(heard) / 8000:.2f} s received, correlation {c:.3f} at {lag / 8000:.3f} s")
    check(c >= 0.9, "the peer heard the prompt (correlation >= 0.9)")
    rtp1.stop_tx()
    import random
    rfc2833(rtp1.sock, media_port, "12#", random.randrange(60000), random.randrange(1 << 30), 0x1234)
    check(prog.wait_output(0, "k1=12", 10), "RFC 2833 digits 1 2 # collected as 12")
    for d in "45#":
        resp = sip1.info_digit(d)
        check(resp is not None and resp.code == 200, f"INFO {d} answered 200")
    check(prog.wait_output(0, "k2=45", 10), "SIP INFO digits 4 5 # collected as 45")
    voice_frames = frames_of(np.round(sent_voice).astype("<i2").tobytes(), 8)
    rtp1.send_paced(media_port, 8, voice_frames, loop=True)
    check(prog.wait_output(0, "done|", 20), "the flow recorded and hung up")
    out = prog.stdout_of(0)
    check(";rec=" in out, f"Record returned ({out.split(';rec=')[1].split(';')[0]})")
    end = time.monotonic() + 5
    while sip1.byes == 0 and time.monotonic() < end:
        time.sleep(0.05)
    check(sip1.byes == 1, "the program's hang-up reached the peer as BYE")
    rtp1.close()
    sip1.close()
    rec = os.path.join(work, "rec", "msg.wav")
    info = subprocess.run(["soxi", rec], capture_output=True, text=True)
    check("A-law" in info.stdout and "8000" in info.stdout, "the recording is an 8 kHz A-law WAV (soxi)")
    rate, rec_samples = wav_samples(rec)
    rec_arr = np.array(rec_samples, dtype=float)
    print(f"recording: {len(rec_arr) / 8000:.2f} s")
    check(len(rec_arr) >= 8000 * 2.5, "the recording holds about 3 s")
    looped = np.concatenate([sent_voice, sent_voice, sent_voice])
    c, _ = corr_best(looped, rec_arr[800:])
    print(f"recording correlation with what the peer sent: {c:.3f}")
    check(c >= 0.9, "the recording matches what the peer sent (correlation >= 0.9)")

    # ---- call 2: in-band tones, the peer hangs up during play ----
    rtp2 = RtpPeer()
    sip2 = SipPeer("127.0.0.3", target, "inband")
    # Its media comes from the RTP peer's address (127.0.0.2), which its SDP names: a source on
    # another IP than the SDP's or the SIP peer's would never be taken.
    plain_sdp2 = sip2.sdp
    sip2.sdp = lambda port, payloads=(8, 101): plain_sdp2(port, payloads).replace("c=IN IP4 127.0.0.3", "c=IN IP4 127.0.0.2")
    final = sip2.invite(rtp2.port, (8,))
    check(final is not None and final.code == 200, "call 2 answered")
    _, media_port2, _ = sip2.answer_media()
    gap = b"\x00\x00" * 800
    pad = {"7": (852, 1209), "8": (852, 1336), "#": (941, 1477)}
    pcm = b"\x00\x00" * 8000 * 4   # the prompt plays first (its keys would stop it)
    for k in "78#":
        pcm += tone(pad[k], 0.1, 5000) + gap
    pcm += b"\x00\x00" * 8000 * 20
    rtp2.send_paced(media_port2, 8, frames_of(pcm, 8))
    # A channel stays taken 5 s after its call, so this call may reach line 1.
    end = time.monotonic() + 20
    while time.monotonic() < end and not any("k1=78" in prog.stdout_of(i) for i in (0, 1)):
        time.sleep(0.05)
    check(any("k1=78" in prog.stdout_of(i) for i in (0, 1)), "in-band tones 7 8 # collected as 78")
    line2 = 0 if "k1=78" in prog.stdout_of(0) else 1
    time.sleep(1.0)
    bye = sip2.bye()
    check(bye is not None and bye.code == 200, "the peer's BYE during the long play is answered 200")
    check(prog.wait_output(line2, "closed|", 5), "the Close handler ran after the peer hung up")
    check("play2=" not in prog.stdout_of(line2).split("k1=78")[1], "the run loop went to Close right after Play")
    rtp2.close()
    sip2.close()

    # ---- call 3: the line waits for the next ring and answers it ----
    rtp3 = RtpPeer()
    sip3 = SipPeer("127.0.0.2", target, "again")
    t0 = time.monotonic()
    final = sip3.invite(rtp3.port, (8, 101))
    check(final is not None and final.code == 200, f"a third call is answered ({time.monotonic() - t0:.2f} s)")
    sip3.bye()
    rtp3.close()
    sip3.close()
    time.sleep(0.5)
finally:
    rc = prog.stop()
    cap.stop()

cap.check(10, (prog.rtp_base, prog.rtp_base + 2))
finish(rc, work)
