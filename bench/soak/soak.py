#!/usr/bin/env python3
"""Soak: the example service (examples/answer.hbs) on N SIP lines, called for a long time by the
mix of caller behaviours the mixed load uses (normal calls, hang-ups during the prompt and during
the recording, cancels while ringing, missing ACKs, hold and resume, double BYEs, callers that
fall silent), offered past what the lines can take, with a SIGHUP (reload) every 5 minutes.

Each minute it prints the program's resident memory, threads and descriptors and a sample of
its RTP (the intervals within each stream that lost or delayed a packet); at the end the
final answers by code per behaviour, the calls cut (scenarios that failed: a call that ended
other than its behaviour expects), the recordings' lengths, and the memory's course after the
first 20 minutes (goal: within 5 %). Not a test: run it on a quiet machine, inside a network
namespace of its own when other services share the host's loopback.

usage: soak.py BIN_DIR [--minutes 120] [--lines 256] [--rate R] [--hup-minutes 5] [--rtp-seconds 10]
       (R: calls per second offered, by default 30 per 256 lines, past their capacity)
"""
import argparse
import os
import signal
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e", "lines"))
from example_service import ExampleProgram  # noqa: E402
from load_report import counts, report  # noqa: E402
from mixed_calls import Mix  # noqa: E402

MEMORY_GOAL_PCT = 5.0
GAP_MS = 40      # an RTP interval this long lost or delayed at least one 20 ms packet
# From this long on a pause: a call on hold sends nothing, and a line's next call may come from
# the same pair of ports (a stream here is a pair of ports, not a call).
PAUSE_MS = 1000


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return -1.0


def wav_seconds(path):
    """The audio length of a RIFF/WAVE file from its header (any format), or None."""
    try:
        with open(path, "rb") as f:
            data = f.read(4096)
        if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
            return None
        pos, rate, size = 12, 0, None
        while pos + 8 <= len(data):
            tag, n = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
            if tag == b"fmt ":
                rate = struct.unpack("<I", data[pos + 16:pos + 20])[0]   # bytes per second
            elif tag == b"data":
                size = min(n, os.path.getsize(path) - pos - 8)
                break
            pos += 8 + n + (n & 1)
        return size / rate if rate and size is not None else None
    except (OSError, struct.error):
        return None


def rtp_sample(folder, lo, hi, seconds):
    """The program's RTP (UDP from its ports lo..hi) on the loopback for a while: streams seen,
    packets, the gaps within a stream (intervals from GAP_MS to below PAUSE_MS), the longest
    gap (ms), and the pauses (PAUSE_MS or more). None without dumpcap/tshark or capture rights."""
    if not (shutil.which("dumpcap") and shutil.which("tshark")):
        return None
    cap = os.path.join(folder, "rtp.pcap")
    r = subprocess.run(["dumpcap", "-q", "-i", "lo", "-a", f"duration:{seconds}", "-f",
                        f"udp and src portrange {lo}-{hi}", "-w", cap], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=seconds + 30)
    if r.returncode != 0 or not os.path.exists(cap):
        return None
    out = subprocess.run(["tshark", "-r", cap, "-T", "fields", "-e", "frame.time_epoch", "-e", "udp.srcport",
                          "-e", "udp.dstport", "-e", "udp.length"], capture_output=True, text=True, timeout=120).stdout
    os.remove(cap)
    streams = {}
    for row in out.splitlines():
        f = row.split("\t")
        # RTCP (the odd ports) and anything shorter than an RTP header plus audio aside.
        if len(f) == 4 and int(f[1]) % 2 == 0 and int(f[3]) > 20:
            streams.setdefault((f[1], f[2]), []).append(float(f[0]))
    gaps, longest, packets, pauses = 0, 0.0, 0, 0
    for times in streams.values():
        packets += len(times)
        for a, b in zip(times, times[1:]):
            d = (b - a) * 1000
            if d >= PAUSE_MS:
                pauses += 1
            elif d >= GAP_MS:
                gaps += 1
                longest = max(longest, d)
    return len(streams), packets, gaps, longest, pauses


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin_dir")
    ap.add_argument("--minutes", type=float, default=120)
    ap.add_argument("--lines", type=int, default=256)
    ap.add_argument("--rate", type=float, default=None)
    ap.add_argument("--hup-minutes", type=float, default=5)
    ap.add_argument("--rtp-seconds", type=float, default=10, help="RTP captured each minute (0: none)")
    a = ap.parse_args()
    rate = a.rate if a.rate is not None else 30.0 * a.lines / 256
    seconds = int(a.minutes * 60)
    work = tempfile.mkdtemp(prefix="hbsoak_")
    prog = ExampleProgram(a.bin_dir, work, lines=f"0-{a.lines - 1}")
    mix = None
    try:
        # The loads are 86 ms apart; a call that finds no line waiting yet is refused (503) and
        # counted as such.
        time.sleep(10 + a.lines * 0.1)
        print(f"soak: {a.lines} lines, {rate:g} calls/s offered for {a.minutes:g} min, SIGHUP every "
              f"{a.hup_minutes:g} min", flush=True)
        print(f"{'minute':>6} {'RSS MB':>8} {'threads':>8} {'fds':>6} {'recordings':>11}   RTP sample: streams, "
              f"packets, gaps {GAP_MS}-{PAUSE_MS} ms, longest gap ms, pauses", flush=True)
        rtp_total = [0, 0, 0, 0.0, 0]
        folder = os.path.join(work, "load")
        os.makedirs(folder)
        mix = Mix(folder, f"127.0.0.1:{prog.sip_port}", rate, seconds, rtp_base=30000, tag="soak")
        t0 = time.monotonic()
        samples = []
        next_sample, next_hup, hups = 60.0, a.hup_minutes * 60, 0
        while any(p.poll() is None for p in mix.procs.values()) and time.monotonic() - t0 < seconds + 240:
            time.sleep(1)
            if prog.p.poll() is not None:
                print("the program ended during the soak", flush=True)
                break
            now = time.monotonic() - t0
            if now >= next_hup and now < seconds:
                prog.p.send_signal(signal.SIGHUP)
                hups += 1
                next_hup += a.hup_minutes * 60
            if now >= next_sample:
                threads, fds = counts(prog.p.pid)
                rss = rss_mb(prog.p.pid)
                samples.append((now / 60, rss))
                row = f"{now / 60:>6.0f} {rss:>8.1f} {threads:>8} {fds:>6} {len(os.listdir(prog.messages)):>11}"
                rtp = rtp_sample(work, prog.rtp_base, prog.rtp_base + 4 * a.lines, a.rtp_seconds) \
                    if a.rtp_seconds > 0 and now < seconds else None
                if rtp:
                    row += f"   {rtp[0]} {rtp[1]} {rtp[2]} {rtp[3]:.1f} {rtp[4]}"
                    rtp_total = [rtp_total[0] + rtp[0], rtp_total[1] + rtp[1], rtp_total[2] + rtp[2],
                                 max(rtp_total[3], rtp[3]), rtp_total[4] + rtp[4]]
                print(row, flush=True)
                next_sample += 60
        mix.wait(60)
        results = mix.results()
        time.sleep(6)   # channels return to idle 5 s after their call ended
        print(f"\nafter the load ({hups} SIGHUPs): RSS {rss_mb(prog.p.pid):.1f} MB, threads/descriptors "
              f"{counts(prog.p.pid)}" if prog.p.poll() is None else "\nthe program is not running")
        print("\nfinal answers by behaviour (refused: the program's final refusals by code)")
        bad = report(results)
        total = sum(r["calls"] for r in results.values())
        cut = sum(max(0, r["failed"]) for r in results.values())
        print(f"{total} calls; calls cut or ended unexpectedly: {cut}   goal: 0 ({'met' if cut == 0 else 'NOT met'})"
              + (f"; behaviours with failures: {', '.join(bad)}" if bad else ""))
        lengths = [s for s in (wav_seconds(os.path.join(prog.messages, f)) for f in os.listdir(prog.messages))
                   if s is not None]
        if lengths:
            q = statistics.quantiles(lengths, n=20) if len(lengths) > 1 else [lengths[0]] * 19
            print(f"recordings: {len(lengths)}, length s: min {min(lengths):.2f}  median "
                  f"{statistics.median(lengths):.2f}  p95 {q[18]:.2f}  max {max(lengths):.2f}; "
                  f"empty: {sum(1 for s in lengths if s == 0)}")
        else:
            print("recordings: none")
        late = [r for m, r in samples if m >= 20]
        if len(late) >= 2:
            growth = 100.0 * (max(late) - late[0]) / late[0]
            print(f"resident memory after minute 20: {late[0]:.1f} -> {late[-1]:.1f} MB (max {max(late):.1f}), "
                  f"{growth:+.1f} %   goal: within {MEMORY_GOAL_PCT:g} % ({'met' if growth <= MEMORY_GOAL_PCT else 'NOT met'})")
        else:
            print("resident memory after minute 20: the soak was shorter (goal: within "
                  f"{MEMORY_GOAL_PCT:g} % from minute 20 on)")
        if rtp_total[1]:
            print(f"RTP of the program (sampled {a.rtp_seconds:g} s a minute): {rtp_total[1]} packets in "
                  f"{rtp_total[0]} stream samples, {rtp_total[2]} gaps of {GAP_MS} to {PAUSE_MS} ms (longest "
                  f"{rtp_total[3]:.1f} ms), {rtp_total[4]} pauses of {PAUSE_MS} ms or more (holds, "
                  f"and calls that followed each other on one pair of ports)")
        else:
            print("RTP gaps: not sampled (no capture)")
    finally:
        if mix:
            mix.stop()
        prog.stop()
        if os.environ.get("KEEP_WORK"):
            print("work folder kept:", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
