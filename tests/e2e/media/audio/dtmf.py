#!/usr/bin/env python3
"""Keypad digits: the RFC 2833 packets of sipp's packaged captures sent by a peer give one digit
per event; sox-made tones sent as PCMU give the same digits through the in-band detector;
ms_dtmf_dial("12#") seen by tshark shows six event packets per digit, the last with the end bit.

Usage: dtmf.py DRIVER"""
import os
import struct
import subprocess
import sys
import time

from harness.capture import skip_if_missing
from harness import (Capture, Driver, PEER_IP, Peer, check, fail, frames_of, free_port_pair, need, rtp_packet, wav_samples,
                   workdir)

need("sox", "tshark")
here = os.path.dirname(os.path.abspath(__file__))
fixture = os.path.join(here, "..", "..", "..", "media", "dtmf", "fixtures", "dtmf_2833_packets.txt")
d = workdir("media2_dtmf")

# Packets of the captures, in file order, one capture after the other.
captures = {}
for line in open(fixture):
    if line.startswith("#") or not line.strip():
        continue
    name, pt, seq, ts, marker, hexpay = line.split()
    captures.setdefault(name, []).append((int(pt), int(seq), int(ts), int(marker), bytes.fromhex(hexpay)))
names = sorted(captures)
expected_2833 = "".join({"pound": "#", "star": "*"}.get(n[len("dtmf_2833_"):-len(".pcap")],
                                                        n[len("dtmf_2833_"):-len(".pcap")]) for n in names)

# Tones made by sox, one key after the other with pauses.
keys = "159#*0D"
pad = {"1": (697, 1209), "5": (770, 1336), "9": (852, 1477), "#": (941, 1477), "*": (941, 1209),
       "0": (941, 1336), "D": (941, 1633)}
parts = []
for i, k in enumerate(keys):
    f = os.path.join(d, f"k{i}.wav")
    lo, hi = pad[k]
    subprocess.run(["sox", "-q", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer", f, "synth",
                    "0.08", "sine", str(lo), "synth", "0.08", "sine", "mix", str(hi), "vol", "0.4",
                    "pad", "0.06", "0.06"], check=True)
    parts.append(f)
tones = os.path.join(d, "tones.wav")
subprocess.run(["sox", "-q", *parts, tones], check=True)
_, xs = wav_samples(tones)
tone_frames = frames_of(struct.pack(f"<{len(xs)}h", *xs), 0)

drv = Driver(sys.argv[1], d)
peers = []
try:
    # RFC 2833 events from the captures.
    p1, q1 = free_port_pair(), Peer(free_port_pair(PEER_IP))
    peers.append(q1)
    check(drv.cmd(f"chan e {p1} {PEER_IP} {q1.port} 8 101")[0] == 0, "channel with telephone events started")
    for n in names:
        for pt, seq, ts, marker, payload in captures[n]:
            q1.sock.sendto(rtp_packet(pt, seq, ts, 0x1234, payload, marker), ("127.0.0.1", p1))
            time.sleep(0.02)
        time.sleep(0.08)
    time.sleep(0.3)
    rc, got = drv.cmd("digits e 0")
    print("digits:", got)
    check(got == f"{len(expected_2833)} [{expected_2833}]", f"one digit per captured event: {expected_2833}")
    check(drv.cmd("digits e 0")[1] == "0 []", "digits are read once")

    # In-band tones as PCMU on a channel without telephone events.
    p2, q2 = free_port_pair(), Peer(free_port_pair(PEER_IP))
    peers.append(q2)
    check(drv.cmd(f"chan i {p2} {PEER_IP} {q2.port} 0 -1")[0] == 0, "channel with in-band detection started")
    q2.send_paced(p2, 0, tone_frames).join(len(tone_frames) * 0.02 + 10)
    time.sleep(0.3)
    rc, got = drv.cmd("digits i 4")
    check(got == f"3 [{keys[:3]}]", "a 4-byte buffer gives the first three digits and their NUL")
    rc, got = drv.cmd("digits i 0")
    check(got == f"{len(keys) - 3} [{keys[3:]}]", f"the tones give {keys} through the in-band detector")
    check(drv.cmd("dial i 1")[0] == 0, "no telephone-event payload type: dialling mutes the digit, sends no event")

    # ms_dtmf_dial on the wire.
    p3, q3 = free_port_pair(), Peer(free_port_pair(PEER_IP))
    peers.append(q3)
    cap = Capture(os.path.join(d, "dial.pcap"), f"udp and dst port {q3.port}")
    skip_if_missing()
    check(drv.cmd(f"chan t {p3} {PEER_IP} {q3.port} 8 101")[0] == 0, "channel for dialling started")
    t0 = time.monotonic()
    check(drv.cmd("dial t 12#")[0] == 0, "ms_dtmf_dial(\"12#\")")
    took = time.monotonic() - t0
    print(f"dialling took {took:.3f} s")
    check(0.5 <= took < 1.5, "three digits take about 160 ms each and 40 ms between")
    time.sleep(0.5)
    drv.cmd("destroy t")
    cap.stop()
    out = subprocess.run(["tshark", "-r", cap.file, "-d", f"udp.port=={q3.port},rtp", "-Y", "rtp.p_type == 101",
                          "-T", "fields", "-e", "rtp.timestamp", "-e", "rtpevent.event_id",
                          "-e", "rtpevent.end_of_event", "-e", "rtpevent.duration", "-e", "rtp.marker"],
                         capture_output=True, text=True).stdout.split("\n")
    rows = [r.split("\t") for r in out if r.strip()]
    print("\n".join(" ".join(r) for r in rows))
    check(len(rows) == 18, "six event packets per digit")
    for i, (code, digit) in enumerate(zip((1, 2, 11), "12#")):
        group = rows[6 * i:6 * i + 6]
        check(all(int(r[1]) == code for r in group), f"'{digit}' carries event {code}")
        check(len({r[0] for r in group}) == 1, f"'{digit}': one timestamp for all six")
        check([int(r[3]) for r in group] == [160, 320, 480, 640, 800, 960], f"'{digit}': durations 160..960")
        check([int(r[2]) for r in group] == [0, 0, 0, 0, 0, 1], f"'{digit}': only the last has the end bit")
    check(len({rows[0][0], rows[6][0], rows[12][0]}) == 3, "each digit is a new event")
finally:
    drv.close()
    for q in peers:
        q.close()
