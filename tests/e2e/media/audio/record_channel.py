#!/usr/bin/env python3
"""A recording of a channel's received audio is a valid 8 kHz A-law WAV of the right length
whose audio matches what the peer sent.

Usage: record_channel.py DRIVER"""
import os
import re
import shutil
import struct
import subprocess
import sys
import time

from harness import (Driver, PEER_IP, Peer, segment_correlations, check, frames_of, free_port_pair, need, samples,
                   wav_samples, workdir)

need("sox", "soxi")
d = workdir("media2_rec")
src = os.path.join(d, "src.wav")
subprocess.run(["sox", "-q", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer", src,
                "synth", "3", "sine", "300-2500", "vol", "0.4"], check=True)
_, ref = wav_samples(src)
pcm = struct.pack(f"<{len(ref)}h", *ref)
p_local = free_port_pair()
p_peer = free_port_pair(PEER_IP)
rec = os.path.join(d, "rec.wav")
peer = Peer(p_peer)
drv = Driver(sys.argv[1], d)
try:
    check(drv.cmd(f"chan c {p_local} {PEER_IP} {p_peer} 8 101")[0] == 0, "channel started")
    check(drv.cmd(f"rec r {rec}")[1] == "handle", "recorder made")
    # The recording runs from some moment within the start command to some moment within the
    # stop command: it lasts at most from the start's request to the stop's answer, and at least
    # from the start's answer to the stop's request less the receive path's play-out delay (the
    # channel gives its first frame that long after the first packet). The frames are made
    # beforehand so that the peer sends right after the start's answer.
    frames = frames_of(pcm, 8)
    t_start_sent = time.monotonic()
    check(drv.cmd("rstart r 1 c")[0] == 0, "recording the channel")
    t_start_done = time.monotonic()
    peer.send_paced(p_local, 8, frames).join(len(frames) * 0.02 + 10)
    time.sleep(0.5)
    t_stop_sent = time.monotonic()
    check(drv.cmd("rstop r")[0] == 0, "recording stopped")
    t_stop_done = time.monotonic()
    call_min, call_max = t_stop_sent - t_start_done, t_stop_done - t_start_sent
    call = (call_min + call_max) / 2
    n = int(drv.cmd("rlen r")[1])
    check(drv.cmd("rdestroy r")[0] == 0, "recorder destroyed")
    drv.cmd("destroy c")
finally:
    drv.close()
    peer.close()

check(os.path.getsize(rec) == 44 + n, f"file holds the header and the {n} recorded bytes")
info = {k: subprocess.run(["soxi", k, rec], capture_output=True, text=True).stdout.strip()
        for k in ("-r", "-c", "-e", "-b", "-s")}
print("soxi:", info)
check(info["-r"] == "8000" and info["-c"] == "1", "soxi: 8000 Hz mono")
check(info["-e"] == "A-law" and info["-b"] == "8", "soxi: 8-bit A-law")
# The recording follows the wall clock: the audio sent, then the silence until the stop.
check(call_min * 8000 - 800 <= int(info["-s"]) <= call_max * 8000 + 800,
      f"length {info['-s']} samples for {call_min:.2f}..{call_max:.2f} s recorded (within 0.1 s)")


def rms(path):
    st = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True).stderr
    return float(re.search(r"RMS\s+amplitude:\s+([0-9.]+)", st).group(1))


r_src, r_rec = rms(src), rms(rec) * (call * 8000 / len(ref)) ** 0.5
print(f"sox stat RMS: source {r_src:.4f}, recording {r_rec:.4f}")
check(abs(r_rec - r_src) < 0.1 * r_src, "sox stat: the recording has the source's level")
_, got = wav_samples(rec)
rs = segment_correlations(ref, got)
print("correlation per 0.5 s:", " ".join(f"{r:.3f}" for r in rs))
check(sum(r > 0.95 for r in rs) >= len(rs) - 1, "recorded audio correlates with what was sent")
shutil.rmtree(d)
