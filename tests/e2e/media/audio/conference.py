#!/usr/bin/env python3
"""Three channels send 440, 1000 and 1600 Hz into one session: a fourth member hears all
three, a listen-only member (sending 2200 Hz) is not heard but hears them, and a channel
that leaves stops being heard.

Usage: conference.py DRIVER"""
import os
import shutil
import subprocess
import sys
import time

from harness import (Driver, PEER_IP, Peer, check, decode, fail, frames_of, free_port_pair, need, samples,
                   spectrum_at, tone, wav_samples, workdir)

need("sox")

FREQS = [440, 1000, 1600, 2200, 2800]
members = [  # name, payload type, tone sent by its peer
    ("a", 0, 440),
    ("b", 8, 1000),
    ("c", 0, 1600),
    ("d", 8, None),   # the listening member: sends silence
    ("l", 8, 2200),   # listen-only
]
d = workdir("media2_conf")
drv = Driver(sys.argv[1], d)
peers = {}
ports = {}
try:
    for name, pt, f in members:
        ports[name] = free_port_pair()
        peers[name] = Peer(free_port_pair(PEER_IP))
        check(drv.cmd(f"chan {name} {ports[name]} {PEER_IP} {peers[name].port} {pt} 101")[0] == 0,
              f"channel {name} started (payload type {pt})")
    check(drv.cmd("sess s")[0] == 0, "session made")
    for name in "abcd":
        check(drv.cmd(f"add s {name}")[0] == 0, f"{name} joins")
    check(drv.cmd("listen s l")[0] == 0, "l joins listen-only")
    rec = os.path.join(d, "conf.wav")
    check(drv.cmd(f"rec w {rec}")[1] == "handle", "session recorder made")
    check(drv.cmd("rstart w 2 s")[0] == 0, "recording the session")
    check(drv.cmd("add s zz")[0] == -2, "an unknown channel is refused with -2")
    check(drv.cmd("add zz a")[0] == -1, "an unknown session is refused with -1")
    for name, pt, f in members:
        pcm = tone([f], 1.0) if f else bytes(16000)
        peers[name].send_paced(ports[name], pt, frames_of(pcm, pt), loop=True)

    def listen(name, seconds):
        peers[name].take()
        time.sleep(seconds)
        got = [p for p in peers[name].take()]
        pcm = b"".join(decode(p[4], p[1]) for p in got)
        xs = samples(pcm)
        if len(xs) < 4000:
            fail(f"{name} received only {len(xs)} samples")
        return spectrum_at(xs[:8192], FREQS)

    time.sleep(1.0)
    heard = listen("d", 1.2)
    print("d hears:", {k: round(v) for k, v in heard.items()})
    for f in (440, 1000, 1600):
        check(heard[f] > 1000, f"d hears {f} Hz")
    check(heard[2200] < 0.05 * min(heard[440], heard[1000], heard[1600]), "d does not hear the listen-only member")
    heard_l = listen("l", 1.2)
    print("l hears:", {k: round(v) for k, v in heard_l.items()})
    for f in (440, 1000, 1600):
        check(heard_l[f] > 1000, f"the listen-only member hears {f} Hz")
    heard_a = listen("a", 1.2)
    check(heard_a[440] < 0.05 * heard_a[1000], "a does not hear itself")

    # A player in the session is heard by the members.
    src = os.path.join(d, "p.wav")
    subprocess.run(["sox", "-q", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer", src, "synth",
                    "5", "sine", "2800", "vol", "0.2"], check=True)
    check(drv.cmd(f"play p {src}")[1] == "handle", "player made")
    check(drv.cmd("pstart p 2 s")[0] == 0, "player plays into the session")
    time.sleep(0.3)
    heard = listen("d", 1.2)
    print("d hears:", {k: round(v) for k, v in heard.items()})
    check(heard[2800] > 1000, "d hears the player")
    check(drv.cmd("pstop p")[0] == 0, "player stopped")
    time.sleep(0.2)
    heard = listen("d", 1.2)
    check(heard[2800] < 0.05 * heard[1000], "a stopped player is no longer heard")
    check(drv.cmd("pdestroy p")[0] == 0, "player destroyed")

    check(drv.cmd("remove s a")[0] == 0, "a leaves")
    time.sleep(0.5)
    heard = listen("d", 1.2)
    print("d hears:", {k: round(v) for k, v in heard.items()})
    check(heard[440] < 0.05 * heard[1000], "after a left, d no longer hears 440 Hz")
    check(heard[1000] > 1000 and heard[1600] > 1000, "d still hears b and c")
    check(drv.cmd("rstop w")[0] == 0 and drv.cmd("rdestroy w")[0] == 0, "session recording ended")
    check(drv.cmd("sdestroy s")[0] == 0, "session destroyed")
    check(drv.cmd("sdestroy s")[0] == -1, "a destroyed session is unknown")
finally:
    drv.close()
    for p in peers.values():
        p.close()

rate, xs = wav_samples(rec)
check(rate == 8000 and len(xs) > 8000 * 3, f"the session recording holds {len(xs) / 8000:.1f} s")
heard = spectrum_at(xs[8000:8000 + 8192], FREQS)
print("the recording holds:", {k: round(v) for k, v in heard.items()})
for f in (440, 1000, 1600):
    check(heard[f] > 1000, f"the session recording holds {f} Hz")
check(heard[2200] < 0.05 * heard[1000], "the session recording does not hold the listen-only member")
shutil.rmtree(d)
