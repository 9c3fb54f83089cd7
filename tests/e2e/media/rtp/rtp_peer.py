"""A python3 RTP peer that announces one port but sends PCMU from another: it gets the
start-up frames on the announced port, is latched once that port stayed silent a while (log
line with both ports), receives packets 20 ms apart on its real port and hears its own audio
back through an external-channel loop; packets from a third address are ignored."""
import math
import os
import shutil
import re
import select
import socket
import struct
import subprocess
import sys
import threading
import time

import harness as hx

harness = sys.argv[1]
hx.workdir("media_e2e", chdir=True)
try:
    for ip in ("127.0.0.2", "127.0.0.3"):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((ip, 0))
        s.close()
except OSError:
    hx.skip("cannot bind 127.0.0.2/127.0.0.3")

port = hx.free_port_pair()
announced = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
announced.bind(("127.0.0.2", 0))
real = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
real.bind(("127.0.0.2", 0))
third = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
third.bind(("127.0.0.3", 0))
real.close()
b_port = hx.free_port_pair("127.0.0.2")
real = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
real.bind(("127.0.0.2", b_port))
real_rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
real_rtcp.bind(("127.0.0.2", b_port + 1))
a_port = announced.getsockname()[1]

SECONDS = 5
signal = hx.test_signal(8000 * SECONDS)
stop = threading.Event()


def rtp(pt, seq, ts, ssrc, payload):
    return struct.pack("!BBHII", 0x80, pt, seq & 0xFFFF, ts & 0xFFFFFFFF, ssrc) + payload


def peer_sender():
    seq, ts = 1000, 123456
    t0 = time.monotonic()
    for f in range(len(signal) // 160):
        if stop.is_set():
            return
        pcm = struct.pack("<160h", *signal[f * 160:(f + 1) * 160])
        real.sendto(rtp(0, seq, ts, 0x1234ABCD, hx.g711_encode(pcm, 0)), ("127.0.0.1", port))
        seq, ts = seq + 1, ts + 160
        time.sleep(max(0.0, t0 + (f + 1) * 0.02 - time.monotonic()))


def third_sender():
    # After the latch: the announced port must stay silent for a while before the real one is
    # followed.
    time.sleep(3.0)
    tone = [int(12000 * math.sin(2 * math.pi * 2500 * i / 8000)) for i in range(160)]
    pcm = hx.g711_encode(struct.pack("<160h", *tone), 0)
    for i in range(50):
        if stop.is_set():
            return
        third.sendto(rtp(0, 5000 + i, 999 + 160 * i, 0x55555555, pcm), ("127.0.0.1", port))
        time.sleep(0.02)


startup, back, wire = [], [], []


def receiver():
    while not stop.is_set():
        r, _, _ = select.select([announced, real, real_rtcp], [], [], 0.1)
        for s in r:
            data, src = s.recvfrom(2048)
            now = time.time()
            wire.append((now, src[0], src[1], "127.0.0.2", s.getsockname()[1], data))
            if s is announced:
                startup.append(data)
            elif s is real:
                back.append((time.monotonic(), data))


threads = [threading.Thread(target=f) for f in (peer_sender, third_sender, receiver)]
for t in threads:
    t.start()
proc = subprocess.run([harness, "loop", str(port), "127.0.0.2", str(a_port), str(SECONDS + 1)],
                      capture_output=True, text=True, timeout=60)
harness_end = time.time()
time.sleep(0.2)
stop.set()
for t in threads:
    t.join()
print(proc.stdout.strip())
print(proc.stderr.strip())

problems = []
if proc.returncode != 0:
    problems.append("harness failed: %d" % proc.returncode)
# Start-up frames on the announced port: PCMU silence.
ok_startup = [d for d in startup if len(d) == 172 and d[1] & 0x7F == 0 and d[12:] == b"\xff" * 160]
print("start-up frames on the announced port:", len(ok_startup), "of", len(startup))
if not ok_startup:
    problems.append("no start-up frames")
log = "".join(open(os.path.join("log", f), "rb").read().decode("latin-1")
              for f in os.listdir("log") if f.startswith("HbrMediaLog")) if os.path.isdir("log") else ""
latch = "old destPort=%d -> new destPort=%d" % (a_port, b_port)
print("latch line:", latch in log)
if latch not in log:
    problems.append("no latch log line")
m = re.search(r"foreign=(\d+) latched=1", proc.stdout)
if not m or int(m.group(1)) < 40:
    problems.append("third host's packets not dropped")

# Pace of what came back: one packet every 20 ms.
audio = [(t, d) for t, d in back if len(d) == 172]
gaps = sorted((audio[i + 1][0] - audio[i][0]) * 1000 for i in range(len(audio) - 1))
if len(gaps) < 100:
    problems.append("only %d packets back" % len(audio))
else:
    p50, p90 = gaps[len(gaps) // 2], gaps[len(gaps) * 9 // 10]
    mean = (audio[-1][0] - audio[0][0]) * 1000 / (len(audio) - 1)
    print("intervals ms: p50=%.1f p90=%.1f mean=%.2f" % (p50, p90, mean))
    if not (17 <= p50 <= 23 and 19 <= mean <= 21):
        problems.append("packets not 20 ms apart")
    # Timestamps advance by 160 per packet.
    ts = [struct.unpack("!I", d[4:8])[0] for _, d in audio]
    if any((ts[i + 1] - ts[i]) & 0xFFFFFFFF != 160 for i in range(len(ts) - 1)):
        problems.append("timestamps do not advance by 160")

# Its own audio back: the sent signal, delayed. While the loop has nothing for it the channel
# sends PCMU silence; those frames are left out.
got = []
for _, d in sorted(audio, key=lambda x: struct.unpack("!H", x[1][2:4])[0]):
    if d[12:] != b"\xff" * 160:
        got.extend(hx.samples(hx.g711_decode(d[12:], 0)))
open("got.raw", "wb").write(struct.pack("<%dh" % len(got), *got))
open("sent.raw", "wb").write(struct.pack("<%dh" % len(signal), *signal))
# The peer's first seconds went unheard (before the latch): looked for up to 4 s later.
corr = hx.best_frame_correlation(signal, got, 8000 * 4) if len(got) > 8000 else 0.0
share = hx.tone_share(got, 2500) if got else 1.0
print("correlation with own audio: %.3f; 2500 Hz share from the third host: %.4f" % (corr, share))
if corr < 0.9:
    problems.append("own audio not back")
if share > 0.01:
    problems.append("third host heard")

# BYE at once when the channel stops, not seconds later: just before the harness ends.
bye_times = [w[0] for w in wire if w[4] == b_port + 1 and 203 in w[5][1::4]]
if not bye_times or not (0 <= harness_end - bye_times[-1] < 0.5):
    problems.append("no BYE when the channel stopped")
else:
    print("BYE %.0f ms before the harness ended" % ((harness_end - bye_times[-1]) * 1000))

# What we put on the wire, as tshark decodes it (written to a capture file by this peer).
if shutil.which("tshark"):
    hx.write_pcap("peer.pcap", wire)
    rtp_types, rtcp_types, bad = hx.tshark_summary("peer.pcap", port, port + 1)
    print("tshark: %d RTP (types %s), RTCP types %s, %d malformed"
          % (len(rtp_types), sorted(set(rtp_types)), sorted(set(rtcp_types)), len(bad)))
    if len(rtp_types) < 100 or set(rtp_types) != {"0"}:
        problems.append("tshark: RTP not decoded as PCMU")
    if not {"200", "202", "203"} <= set(rtcp_types):
        problems.append("tshark: RTCP report, description or BYE missing")
    if bad:
        problems.append("tshark: malformed packets")
else:
    print("tshark not installed: wire check skipped")

print("problems:", problems)
sys.exit(1 if problems else 0)
