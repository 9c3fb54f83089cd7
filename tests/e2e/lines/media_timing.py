#!/usr/bin/env python3
"""A call's media keeps flowing while nothing plays, and leaves from the configured address.

HbTelSipRun runs with sipIpAddr=127.0.0.5; a caller on 127.0.0.2 that never sends RTP calls a
flow that answers, plays a prompt, sleeps 6 s, plays it again, then records 3 s of the silent
caller. The caller receives an RTP packet every 20 ms the whole time (no gap over 100 ms, A-law
silence while nothing plays), sequence numbers in step and timestamps that follow the wall
clock, every packet from 127.0.0.5 and the port the SDP names. The recording of the silent
caller ends after its 3 s and holds about 3 s. Nothing listens for MSRP (msrpPort=0).

Usage: media_timing.py BIN_DIR"""
import os
import subprocess
import sys
import tempfile
import time
import harness
from harness import finish, Peer, Program, SipPeer, check, free_port_pair, need, wav_samples


need("sox")
bin_dir = sys.argv[1]
work = tempfile.mkdtemp(prefix="hblines_media_timing_")
voc = os.path.join(work, "voc")
os.makedirs(voc)
subprocess.run(["sox", "-q", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer",
                os.path.join(voc, "prompt.wav"), "synth", "1", "sine", "440", "vol", "0.5"], check=True)

FLOW = r"""
SetSndDir("voc", "", "")
SetSndExt(".wav")
Print("ready|")
WaitRing(1)
r = Play("prompt")
Print("play1=")
Print(r)
Sleep(6)
r = Play("prompt")
Print(";play2=")
Print(r)
Print(";rec|")
r = Record("silent", 3)
Print(";rec=")
Print(r)
Print(";done|")
Hangup()
"""

SIP_IP = "127.0.0.5"


def captured():
    """(time, (ip, port), pt, seq, ts) of the PCMA packets the capture holds; [] without one."""
    if not cap.ok:
        print("no capture: packet times as the receiving thread saw them")
        return []
    out = subprocess.run(["tshark", "-r", cap.file, "-d", f"udp.port=={rtp_port},rtp", "-Y", "rtp.p_type == 8",
                          "-T", "fields", "-e", "frame.time_epoch", "-e", "ip.src", "-e", "udp.srcport",
                          "-e", "rtp.p_type", "-e", "rtp.seq", "-e", "rtp.timestamp"],
                         capture_output=True, text=True, timeout=60).stdout
    rows = [ln.split("\t") for ln in out.splitlines() if ln.strip()]
    print(f"capture: {len(rows)} PCMA packets")
    return [(float(t), (ip, int(port)), int(pt), int(seq), int(ts)) for t, ip, port, pt, seq, ts in rows]


prog = Program(bin_dir, work, FLOW, lines="0-0", sip_ip=SIP_IP)
# Below the kernel's range for port-0 binds, which the program's and the peers' sockets take from.
rtp_port = free_port_pair("127.0.0.2", 10000, 20000)
rx = Peer(rtp_port, sources=True)
# Packet times from a loopback capture when there is one (the kernel's, not a busy receiver's).
cap = harness.Capture(os.path.join(work, "cap.pcap"), f"udp and dst host 127.0.0.2 and dst port {rtp_port}")
sip = SipPeer("127.0.0.2", (SIP_IP, prog.sip_port), "silent")
try:
    check(prog.wait_output(0, "ready|", 30), "the line waits for a call")
    time.sleep(0.3)
    final = sip.invite(rtp_port, (8, 101))
    check(final is not None and final.code == 200, f"call answered ({final.code if final else None})")
    ip, media_port, pt = sip.answer_media()
    check(ip == SIP_IP and pt == 8, f"the SDP answer names PCMA on {ip}:{media_port}")
    check(prog.wait_output(0, "rec|", 30), "the flow played, slept 6 s and played again")
    t_rec = time.monotonic()
    check(prog.wait_output(0, "done|", 10), "the recording of the silent caller ended")
    rec_secs = time.monotonic() - t_rec
    out = prog.stdout_of(0)
    print(f"flow output: {out!r}; recording took {rec_secs:.2f} s")
    check("play1=1" in out and "play2=1" in out, "both plays ran to their end")
    check(rec_secs < 6, "the 3 s recording ended within 6 s")
    end = time.monotonic() + 5
    while sip.byes == 0 and time.monotonic() < end:
        time.sleep(0.05)
    check(sip.byes == 1, "the program hung up")
    time.sleep(0.2)
    rx.close()

    cap.stop()
    pkts = captured() or [p for p in rx.received if p[2] == 8]
    check(len(pkts) > 400, f"{len(pkts)} PCMA packets received")
    sources = {p[1] for p in pkts}
    check(sources == {(SIP_IP, media_port)}, f"every packet came from {SIP_IP}:{media_port} ({sources})")
    arrivals = [p[0] for p in pkts]
    gaps = [b - a for a, b in zip(arrivals, arrivals[1:])]
    worst = max(gaps)
    at = arrivals[gaps.index(worst)] - arrivals[0]
    print(f"{len(pkts)} packets over {arrivals[-1] - arrivals[0]:.2f} s, longest gap {worst * 1000:.0f} ms "
          f"at {at:.2f} s")
    check(worst <= 0.1, "no gap over 100 ms between packets")
    seqs = [p[3] for p in pkts]
    check(all((b - a) & 0xFFFF == 1 for a, b in zip(seqs, seqs[1:])), "sequence numbers in step")
    # Timestamps against the wall clock: over the whole call they advance as much as the time
    # that passed, and each packet's offset from its arrival time stays near the usual one (a
    # packet the receiving thread took late aside).
    ts0, a0 = pkts[0][4], arrivals[0]
    span_ts = ((pkts[-1][4] - ts0) & 0xFFFFFFFF) / 8000
    span_wall = arrivals[-1] - a0
    print(f"timestamps span {span_ts:.3f} s, arrivals {span_wall:.3f} s")
    check(abs(span_ts - span_wall) <= 0.1, "timestamps advance with the wall clock over the call")
    offsets = sorted(((p[4] - ts0) & 0xFFFFFFFF) / 8000 - (p[0] - a0) for p in pkts)
    median = offsets[len(offsets) // 2]
    off = sum(1 for o in offsets if abs(o - median) > 0.1)
    print(f"{off} packets whose timestamp is more than 100 ms off the wall clock")
    check(off <= len(pkts) // 100, "every packet's timestamp follows the wall clock")
    silent = sum(1 for p in rx.received if p[2] == 8 and p[5] == b"\xd5" * 160)
    check(silent >= 250, f"{silent} packets of A-law silence while nothing played")

    rate, samples = wav_samples(os.path.join(voc, "silent.wav"))
    print(f"recording: {len(samples) / 8000:.2f} s")
    check(2.8 <= len(samples) / 8000 <= 3.3, "the recording of the silent caller holds about 3 s")
    sip.close()
finally:
    rc = prog.stop()
finish(rc, work)
