#!/usr/bin/env python3
"""A media channel started with payload type 98 sends a spoken prompt as iLBC: a python3 RTP
receiver gets 50-byte frames 240 samples apart, ffmpeg decodes them without an error, and the
decoded speech follows the prompt's envelope. A second channel pair sends the prompt from one
channel to the other, whose recording (our own decoder) follows it too.

Usage: channel_rtp.py DRIVER"""
import os
import sys
import time

import harness.measure as il
from harness import end, fail, need, workdir
from harness.measure import np

from harness import Driver, PEER_IP, SELF_IP, Peer, free_port_pair, wav_samples

MIN_ENVELOPE_CORR = 0.8
need("ffmpeg", "espeak-ng")
work = workdir("ilbc_e2e", chdir=True)
failed = []

prompt = os.path.join(work, "prompt.wav")
il.run(["espeak-ng", "-v", "en", "-s", "150", "-w", "prompt22k.wav",
        "Welcome. Your call is being connected, please hold the line."])
il.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "prompt22k.wav", "-ar", "8000", "-ac", "1",
        "-c:a", "pcm_s16le", prompt])
_, ref = wav_samples(prompt)
ref = np.array(ref, dtype=float)


def play(drv, chan):
    """Plays the prompt into chan and waits for its end."""
    if drv.cmd(f"play p {prompt}")[1] != "handle" or drv.cmd(f"pstart p 1 {chan}")[0] != 0:
        fail("player did not start")
    deadline = time.monotonic() + 30
    while drv.cmd("pend p")[1] != "1":
        if time.monotonic() > deadline:
            fail("player did not end")
        time.sleep(0.1)
    time.sleep(0.5)
    drv.cmd("pstop p")
    drv.cmd("pdestroy p")


# 1. Channel -> python3 RTP receiver -> ffmpeg.
p_local, p_peer = free_port_pair(), free_port_pair(PEER_IP)
peer = Peer(p_peer)
drv = Driver(sys.argv[1], work)
try:
    rc = drv.cmd(f"chan c {p_local} {PEER_IP} {p_peer} 98 101")[0]
    if rc != 0:
        fail("channel with payload type 98 refused to start: %d" % rc)
    play(drv, "c")
    drv.cmd("destroy c")
finally:
    drv.close()
    peer.close()
packets = sorted((seq, ts, payload) for _, pt, seq, ts, payload in peer.take() if pt == 98)
print("received %d iLBC packets" % len(packets))
if len(packets) < len(ref) // 240:
    fail("only %d packets for a %d-sample prompt" % (len(packets), len(ref)))
bad_len = [len(p) for _, _, p in packets if len(p) != 50]
zero = sum(1 for _, _, p in packets if not any(p))
steps = [(b[1] - a[1]) & 0xFFFFFFFF for a, b in zip(packets, packets[1:]) if (b[0] - a[0]) & 0xFFFF == 1]
print("payload sizes other than 50: %s; all-zero payloads: %d; timestamp steps: %s" %
      (bad_len[:5], zero, sorted(set(steps))))
if bad_len:
    failed.append("payloads of %s bytes" % bad_len[:5])
if zero:
    failed.append("%d all-zero payloads (not iLBC frames)" % zero)
if any(s % 240 for s in steps) or steps.count(240) < len(steps) // 2:
    failed.append("timestamp steps %s, not whole 240-sample frames" % sorted(set(steps)))
with open("rtp.lbc", "wb") as f:
    f.write(il.HEADER + b"".join(p for _, _, p in packets))
il.decode_ilbc("rtp.lbc", "rtp.raw")
got = il.read_raw("rtp.raw")
r = il.envelope_correlation(ref, got)
print("ffmpeg decoded %d samples; envelope correlation with the prompt %.3f" % (len(got), r))
if r < MIN_ENVELOPE_CORR:
    failed.append("ffmpeg path: envelope correlation %.3f" % r)

# 2. Channel -> channel, both payload type 98, recorded at the receiving one (our decoder).
def loop_once(attempt):
    pa, pb = free_port_pair(), free_port_pair()
    while pb == pa:
        pb = free_port_pair()
    rec = os.path.join(work, "loop%d.wav" % attempt)
    drv = Driver(sys.argv[1], work)
    try:
        if drv.cmd(f"chan a {pa} {SELF_IP} {pb} 98 101")[0] != 0 or \
                drv.cmd(f"chan b {pb} {SELF_IP} {pa} 98 101")[0] != 0:
            fail("loop channels did not start")
        if drv.cmd(f"rec r {rec}")[1] != "handle" or drv.cmd("rstart r 1 b")[0] != 0:
            fail("recorder did not start")
        play(drv, "a")
        drv.cmd("rstop r")
        drv.cmd("rdestroy r")
        drv.cmd("destroy a")
        drv.cmd("destroy b")
    finally:
        drv.close()
    _, loop = wav_samples(rec)
    r2 = il.envelope_correlation(ref, np.array(loop, dtype=float))
    print("loop recording %d samples; envelope correlation with the prompt %.3f" % (len(loop), r2))
    return r2


# The recording follows the engine's playout clock, which a heavily loaded machine can upset
# (a gap in the recording): one more attempt then, and both are printed.
r2 = loop_once(1)
if r2 < MIN_ENVELOPE_CORR:
    print("first loop attempt below %.2f; once more" % MIN_ENVELOPE_CORR)
    r2 = loop_once(2)
if r2 < MIN_ENVELOPE_CORR:
    failed.append("channel loop: envelope correlation %.3f" % r2)

end(failed, work)
