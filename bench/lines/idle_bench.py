#!/usr/bin/env python3
"""CPU of idle lines: HbTelSipRun with N SIP lines whose flows wait for a call (WaitRing), and
with N lines whose flows sit in Sleep(600000) without a call, and with N lines whose flows
ended, for 256 and 1024 lines. Once every flow waits, the process's CPU time over the measured period is
given as a share of one core (the median of --repeat runs): the line threads' own (the N
threads started last, one per line), which the goal is about, and the whole program's, which
adds the libraries' own timer and dispatcher threads. The program runs pinned to --cpus.

usage: idle_bench.py BIN_DIR [--lines 256 1024] [--waits ring sleep ended] [--seconds 20] [--repeat 3]
                    [--cpus 6,7] [--addr 127.0.0.1]
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from lines_bench import service_folder

WAITING = 'Print("start")\nWaitRing(1)\nHangup()\n'
# Sleep counts milliseconds: ten minutes, so that the flow does not loop back to its print.
SLEEPING = 'Print("start")\nSleep(600000)\n'
# A main flow that reaches its end starts again from the top; return ends it and its thread.
ENDED = 'Print("start")\nreturn(0)\n'
WAITS = {"ring": ("WaitRing", WAITING), "sleep": ("Sleep(600000)", SLEEPING), "ended": ("ended", ENDED)}
GOAL_PCT = 2.0          # the line threads of 1024 lines
WHOLE_GOAL_PCT = 1.0    # the whole program with 1024 lines


def stat_fields(path):
    with open(path) as f:
        return f.read().rsplit(")", 1)[1].split()


def cpu_seconds(pid):
    fields = stat_fields("/proc/%d/stat" % pid)
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_cpu(pid):
    """Per thread: (start time, CPU seconds). The scheduler's own nanosecond count: the tick
    counts of /proc/PID/task/TID/stat lose most of a thousand threads that each run a few
    microseconds a second."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            f = stat_fields("/proc/%d/task/%s/stat" % (pid, tid))
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as st:
                ns = int(st.read().split()[0])
        except (OSError, ValueError, IndexError):
            continue
        out[tid] = (int(f[19]), ns / 1e9)
    return out


def run(bin_dir, n, seconds, script, cpus, addr):
    tmp = tempfile.mkdtemp(prefix="hbidle_bench_")
    proc = None
    try:
        service_folder(tmp, bin_dir, n, script, "HbIdleBench", addr)
        proc = subprocess.Popen(["taskset", "-c", cpus, "./HbTelSipRun"], cwd=tmp, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        t0 = time.monotonic()
        running = 0
        while time.monotonic() - t0 < 60 + n * 0.2:
            if proc.poll() is not None:
                raise SystemExit("HbTelSipRun ended early (%d lines)" % n)
            running = sum(1 for e in os.scandir(tmp) if e.name.startswith("_stdout") and e.stat().st_size >= 5)
            if running >= n:
                break
            time.sleep(0.05)
        if running < n:
            raise SystemExit("only %d of %d flows ran" % (running, n))
        time.sleep(3.0)   # the last lines enter their wait
        c0, t1, th0 = cpu_seconds(proc.pid), time.monotonic(), thread_cpu(proc.pid)
        time.sleep(seconds)
        cpu, wall, th1 = cpu_seconds(proc.pid) - c0, time.monotonic() - t1, thread_cpu(proc.pid)
        # Ended flows have no thread left: then there are no line threads to count.
        lines = sorted(th1, key=lambda t: th1[t][0])[-n:] if script != ENDED else []
        line_cpu = sum(th1[t][1] - th0.get(t, (0, th1[t][1]))[1] for t in lines)
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=60)
        proc = None
        return 100.0 * line_cpu / wall, 100.0 * cpu / wall
    finally:
        if proc is not None:
            proc.kill()
            proc.wait()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin_dir")
    ap.add_argument("--lines", type=int, nargs="+", default=[256, 1024])
    ap.add_argument("--waits", nargs="+", choices=sorted(WAITS), default=["ring", "sleep", "ended"])
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--cpus", default="6,7")
    ap.add_argument("--addr", default="127.0.0.1")
    a = ap.parse_args()

    def medians(n, script):
        runs = [run(a.bin_dir, n, a.seconds, script, a.cpus, a.addr) for _ in range(a.repeat)]
        return statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs)

    print("idle lines: every flow waits for a call (WaitRing), sleeps without one (Sleep(600000)) or has ended, CPU over "
          "%.0f s, pinned to CPUs %s, median of %d" % (a.seconds, a.cpus, a.repeat))
    print("%-14s %-6s %20s %8s %22s %8s" % ("wait", "lines", "line threads, % core", "goal", "whole program, % core",
                                              "goal"))
    for w in a.waits:
        name, script = WAITS[w]
        for n in a.lines:
            lines, whole = medians(n, script)
            big = n >= 1024
            print("%-14s %-6d %20.2f %8s %22.2f %8s" % (name, n, lines, "<= %.1f" % GOAL_PCT if big else "-", whole,
                                                        "<= %.1f" % WHOLE_GOAL_PCT if big else "-"), flush=True)


if __name__ == "__main__":
    sys.exit(main())
