#!/usr/bin/env python3
"""A player's output, received by ffmpeg as RTP (PCMA), correlates with its source file.

Usage: play_to_ffmpeg.py DRIVER"""
import os
import shutil
import signal
import subprocess
import sys
import time

from harness import (Driver, PEER_IP, best_correlation, check, fail, free_port_pair, need, port_free,
                     segment_correlations, wav_samples, workdir)

need("sox", "ffmpeg")
d = workdir("media2_play")
src = os.path.join(d, "src.wav")
subprocess.run(["sox", "-q", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer", src,
                "synth", "2", "sine", "200-3000", "vol", "0.5"], check=True)
p_local = free_port_pair()
p_peer = free_port_pair(PEER_IP)
sdp = os.path.join(d, "peer.sdp")
with open(sdp, "w") as f:
    f.write(f"v=0\no=- 0 0 IN IP4 {PEER_IP}\ns=peer\nc=IN IP4 {PEER_IP}\nt=0 0\n"
            f"m=audio {p_peer} RTP/AVP 8\na=rtpmap:8 PCMA/8000\n")
out = os.path.join(d, "out.wav")
ff = subprocess.Popen(["ffmpeg", "-hide_banner", "-loglevel", "error", "-protocol_whitelist", "file,udp,rtp",
                       "-i", sdp, "-ar", "8000", "-ac", "1", "-c:a", "pcm_s16le", "-y", out],
                      stdin=subprocess.DEVNULL)
drv = Driver(sys.argv[1], d)
try:
    # Wait until ffmpeg holds its RTP port, so the first packets are not lost.
    deadline = time.monotonic() + 20
    while port_free(PEER_IP, p_peer):
        if time.monotonic() > deadline or ff.poll() is not None:
            fail("ffmpeg did not open its RTP port")
        time.sleep(0.1)
    time.sleep(0.3)
    check(drv.cmd(f"chan c {p_local} {PEER_IP} {p_peer} 8 101")[0] == 0, "channel started")
    rc, h = drv.cmd(f"play p {src}")
    check(h == "handle", "player made from the sox file")
    check(drv.cmd("pstart p 1 c")[0] == 0, "player started to the channel")
    deadline = time.monotonic() + 10
    while drv.cmd("pend p")[1] != "1":
        if time.monotonic() > deadline:
            fail("player did not end")
        time.sleep(0.1)
    check(drv.cmd("pstart p 1 c")[0] == -10, "a finished player refuses to start again")
    time.sleep(0.5)
    drv.cmd("pstop p")
    drv.cmd("pdestroy p")
    drv.cmd("destroy c")
finally:
    drv.close()
    ff.send_signal(signal.SIGINT)
    try:
        ff.wait(timeout=10)
    except subprocess.TimeoutExpired:
        ff.kill()
        ff.wait()

rate, ref = wav_samples(src)
rate2, got = wav_samples(out)
check(rate2 == 8000, "ffmpeg wrote 8 kHz")
check(len(got) >= len(ref), f"ffmpeg received {len(got)} samples for {len(ref)} played")
r, lag = best_correlation(ref, got, len(got) - len(ref) // 2)
print(f"correlation {r:.4f} at lag {lag} samples")
# From where the audio starts, piece by piece: a tick late on a loaded machine may shift what
# follows by a few frames without spoiling it, as in the recording test.
rs = segment_correlations(ref, got[max(lag, 0):])
print("correlation per 0.5 s:", " ".join(f"{r:.3f}" for r in rs))
check(sum(r > 0.95 for r in rs) >= len(rs) - 1, "received audio correlates with the source")
shutil.rmtree(d)
