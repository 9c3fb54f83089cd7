#!/usr/bin/env python3
"""The highest call rate the example service sustains: examples/answer.hbs on 256 and on 1024
SIP lines, called by the mix of the mixed-load test (tests/e2e/lines/mixed_calls.py: normal
calls, hang-ups during prompts and recordings, cancels, missing ACKs, hold/resume, double BYEs,
silent callers). For each size the rate rises (x1.5 from START per 256 lines) until a period
of calls has a failed or a refused call, then is halved twice between the last clean rate and
the first that was not. Each rate runs for PERIOD seconds; the same mix at the same rate then
runs against `sipp -sn uas` as the reference, with the kinds such a callee can serve and the
callers hanging up where the example would.

Reported per rate: calls, failed, refused (by the code the program answered them with), the
cancelled calls that were answered all the same (a fault apart from capacity), and,
from the program's log, the lines' occupancy per call: the time from the answer
(sip_call_accept) to the line's SIP channel being idle again, which includes the channel's
end phase after the hang-up.

usage: rate_bench.py BIN_DIR [--lines 256 1024] [--period 300] [--short] [--start RATE]
  --short: 45 s periods and one halving step. Not a test: it asserts nothing.
"""
import argparse
import datetime
import glob
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "e2e", "lines"))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "e2e"))
import harness  # noqa: E402
from example_service import ExampleProgram, make_prompts  # noqa: E402
from mixed_calls import KINDS, REFERENCE_KINDS, REFUSALS, Mix  # noqa: E402
from harness.monitor import MonitorClient  # noqa: E402

# The callers' media ports (8 kinds x 2000 from here): clear of the lines' and of the mixed-load
# test's, so that both may run at once.
RTP_BASE = 46000
ACCEPT = re.compile(r"^(\S+ \S+) \S+ \[lcnt=(\d+), sip_call_accept\(")
IDLE = re.compile(r"^(\S+ \S+) \S+ \[lcnt=(\d+), ct=0, chState=0,")


def free_tcp_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def log_time(text):
    return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S.%f").timestamp()


def occupancy(work, t0, t1):
    """Seconds from each answer between t0 and t1 to its line's channel being idle again."""
    answered, spans = {}, []
    for path in sorted(glob.glob(os.path.join(work, "msg_log*.txt"))):
        with open(path, encoding="gbk", errors="replace") as f:
            for ln in f:
                m = ACCEPT.match(ln)
                if m:
                    t = log_time(m.group(1))
                    if t0 <= t <= t1:
                        answered[m.group(2)] = t
                    continue
                m = IDLE.match(ln)
                if m and m.group(2) in answered:
                    spans.append(log_time(m.group(1)) - answered.pop(m.group(2)))
    return spans


class Service:
    def __init__(self, bin_dir, work, lines, prompts):
        self.lines = lines
        self.work = work
        self.mon_port = free_tcp_port()
        os.makedirs(work)
        self.prog = ExampleProgram(bin_dir, work, lines=f"0-{lines - 1}", prompts=prompts,
                                   extra=("MONITOR_MAX_CONN=2", f"MONITOR_PORT={self.mon_port}", "IS_DISP_SENTE=1",
                                          "DISP_DELAY=500"))
        self.mon = None
        end = time.monotonic() + 120
        while self.mon is None and time.monotonic() < end:
            try:
                self.mon = MonitorClient(self.mon_port, timeout=20)
            except OSError:
                time.sleep(1)
        if self.mon is None:
            raise SystemExit("the remote monitor did not answer")
        if not self.wait_idle(60 + lines * 0.2):
            raise SystemExit(f"the {lines} lines did not all start waiting for a ring")

    def busy_lines(self):
        self.mon.request()
        for _ in range(60):
            if len(self.mon.grid) >= self.mon.lines * 8:
                break
            self.mon.request()
        return [ln for ln in range(self.lines)
                if self.mon.grid.get((ln, 4), (0, 0, ""))[2] != "WaitRing(1)"
                or self.mon.grid.get((ln, 2), (0, 0, ""))[2].startswith(("连通", "Conn"))]

    def wait_idle(self, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if not self.busy_lines():
                time.sleep(6)   # the channels' end phase
                return True
            time.sleep(1)
        return False

    def stop(self):
        if self.mon:
            self.mon.close()
        self.prog.stop()


def summarise(results, kinds):
    calls = sum(results[k]["calls"] for k in kinds)
    failed = sum(max(results[k]["failed"], 0) for k in kinds)
    refused = {}
    for k in kinds:
        for code, n in results[k]["refused"].items():
            if code in REFUSALS and n:
                refused[code] = refused.get(code, 0) + n
    reasons = {}
    for k in kinds:
        for why, n in results[k]["reasons"].items():
            reasons[f"{k}:{why}"] = n
    # A cancelled call that was answered all the same is a fault of its own, not of capacity:
    # counted apart from the failures.
    answered = reasons.pop("cancel:UnexpectedMessage", 0)
    return calls, failed - answered, refused, reasons, answered


def trial(svc, work, rate, period, tag):
    folder = os.path.join(work, tag)
    os.makedirs(folder)
    t0 = time.time()
    mix = Mix(folder, f"127.0.0.1:{svc.prog.sip_port}", rate, period, tag=tag, rtp_base=RTP_BASE)
    mix.wait(period + 240)
    mix.stop()
    t1 = time.time()
    idle = svc.wait_idle(120)
    calls, failed, refused, reasons, answered = summarise(mix.results(), KINDS)
    spans = occupancy(svc.work, t0, t1)
    return {"rate": rate, "calls": calls, "failed": failed, "refused": refused, "reasons": reasons,
            "cancel_answered": answered, "idle": idle, "spans": spans, "secs": t1 - t0}


def reference(work, rate, period, tag):
    folder = os.path.join(work, tag)
    os.makedirs(folder)
    port = harness.free_udp_port("127.0.0.3")
    uas = subprocess.Popen(["sipp", "-sn", "uas", "-i", "127.0.0.3", "-p", str(port), "-aa", "-nostdin",
                            "-mi", "127.0.0.3", "-rtp_echo", "-mp", str(RTP_BASE - 2000)],
                           cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        weights = {k: 1 for k in REFERENCE_KINDS}
        mix = Mix(folder, f"127.0.0.3:{port}", rate * len(REFERENCE_KINDS) / len(KINDS), period, weights=weights,
                  tag=tag, callee_bye=False, rtp_base=RTP_BASE)
        mix.wait(period + 240)
        mix.stop()
        calls, failed, refused, reasons, _ = summarise(mix.results(), REFERENCE_KINDS)
    finally:
        uas.terminate()
        uas.wait()
    return {"calls": calls, "failed": failed, "reasons": reasons}


def clean(t):
    return t["failed"] == 0 and not t["refused"] and t["idle"]


def search(bin_dir, work, lines, period, start, halvings, prompts):
    svc = Service(bin_dir, os.path.join(work, f"svc{lines}"), lines, prompts)
    rows = []
    try:
        good, bad, rate = None, None, start * lines / 256
        while bad is None and rate < 50 * lines / 256:
            t = trial(svc, work, rate, period, f"l{lines}_r{rate:g}")
            rows.append(t)
            print_trial(lines, t)
            if clean(t):
                good, rate = rate, rate * 1.5
            else:
                bad = rate
        for _ in range(halvings if good and bad else 0):
            rate = round((good + bad) / 2, 2)
            t = trial(svc, work, rate, period, f"l{lines}_r{rate:g}")
            rows.append(t)
            print_trial(lines, t)
            if clean(t):
                good = rate
            else:
                bad = rate
    finally:
        svc.stop()
    for t in rows:
        t["ref"] = reference(work, t["rate"], period, f"ref{lines}_r{t['rate']:g}")
    return good, bad, rows


def print_trial(lines, t):
    spans = t["spans"]
    occ = f"{statistics.mean(spans):.1f} s mean, {statistics.median(spans):.1f} s median" if spans else "-"
    refused = " ".join(f"{c}:{n}" for c, n in sorted(t["refused"].items())) or "none"
    print(f"  {lines} lines, {t['rate']:g} calls/s for {t['secs']:.0f} s: {t['calls']} calls, {t['failed']} failed, "
          f"refused {refused}; occupancy per answered call {occ}"
          + (f"; {t['cancel_answered']} cancelled calls answered" if t["cancel_answered"] else "")
          + ("" if t["idle"] else "; LINES LEFT BUSY"),
          flush=True)
    if t["reasons"]:
        print(f"    failures: {t['reasons']}", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin_dir")
    ap.add_argument("--lines", type=int, nargs="+", default=[256, 1024])
    ap.add_argument("--period", type=int, default=300)
    ap.add_argument("--short", action="store_true")
    ap.add_argument("--start", type=float, default=8.0, help="first rate for 256 lines (scaled by lines)")
    a = ap.parse_args()
    for tool in ("sipp", "sox", "espeak-ng"):
        if shutil.which(tool) is None:
            print(f"{tool} missing")
            return 77
    period = 45 if a.short else a.period
    halvings = 1 if a.short else 2
    work = tempfile.mkdtemp(prefix="hblines_rate_")
    try:
        prompts = os.path.join(work, "prompts")
        make_prompts(prompts)
        summary = []
        for lines in a.lines:
            print(f"{lines} lines: the mix for {period} s per rate", flush=True)
            summary.append((lines, *search(a.bin_dir, work, lines, period, a.start, halvings, prompts)))
        print(f"\nthe example's mix, {period} s per rate; reference: the same callers against sipp -sn uas "
              f"({', '.join(REFERENCE_KINDS)})")
        print(f"{'lines':>5} {'rate':>6} {'calls':>6} {'failed':>6} {'refused (code:n)':>18} {'cancel+200':>10} "
              f"{'occupancy s':>11} {'uas calls':>9} {'uas failed':>10}")
        for lines, good, bad, rows in summary:
            for t in rows:
                refused = " ".join(f"{c}:{n}" for c, n in sorted(t["refused"].items())) or "-"
                occ = f"{statistics.mean(t['spans']):.1f}" if t["spans"] else "-"
                print(f"{lines:>5} {t['rate']:>6g} {t['calls']:>6} {t['failed']:>6} {refused:>18} "
                      f"{t['cancel_answered']:>10} {occ:>11} "
                      f"{t['ref']['calls']:>9} {t['ref']['failed']:>10}")
            print(f"{lines} lines sustain {good if good else 'no tried rate'} calls/s with no failed or refused call"
                  + (f"; {bad} calls/s did not" if bad else ""))
    finally:
        if not os.environ.get("KEEP_WORK"):
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
