#!/usr/bin/env python3
"""CPU of idle lines: HbTelSipRun with N SIP lines whose flows wait for a call (WaitRing), for
256 and 1024 lines. Once every flow waits, the process's CPU time over the measured period is
given as a share of one core (the median of --repeat runs), beside the goal, and beside the
floor: the same program whose flows have ended, so that only the waits make the difference.
The program runs pinned to --cpus.

usage: idle_bench.py BIN_DIR [--lines 256 1024] [--seconds 20] [--repeat 3] [--cpus 6,7]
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

from lines_bench import free_udp_port

WAITING = 'Print("start")\nWaitRing(1)\nHangup()\n'
ENDED = 'Print("start")\n'
GOAL_PCT = 2.0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run(bin_dir, n, seconds, script, cpus):
    tmp = tempfile.mkdtemp(prefix="hbidle_bench_")
    proc = None
    try:
        for f in ("HbTelSipRun", "libHbrSipApi.so", "libHbrMediaApi.so", "libHbrMsrpApi.so"):
            shutil.copy2(os.path.join(bin_dir, f), tmp)
        port = free_udp_port()
        with open(os.path.join(tmp, "HbTelRun.cfg"), "w") as f:
            f.write("FORM_TITLE=HbIdleBench%d\nIS_WRITE_LOG=0\nLOAD_DELAY=5\nVIR_LINES_NUM=0\n0-%d=idle.hbs\n"
                    % (os.getpid(), n - 1))
        with open(os.path.join(tmp, "SipCfg.ini"), "w") as f:
            f.write("sipIpAddr=127.0.0.1\nsipIpPort=%d\nsipTcpPort=%d\nrtpBasePort=%d\n" % (port, port, 40000))
        with open(os.path.join(tmp, "idle.hbs"), "w") as f:
            f.write(script)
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
        c0, t1 = cpu_seconds(proc.pid), time.monotonic()
        time.sleep(seconds)
        cpu, wall = cpu_seconds(proc.pid) - c0, time.monotonic() - t1
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=60)
        proc = None
        return 100.0 * cpu / wall
    finally:
        if proc is not None:
            proc.kill()
            proc.wait()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin_dir")
    ap.add_argument("--lines", type=int, nargs="+", default=[256, 1024])
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--cpus", default="6,7")
    a = ap.parse_args()

    def median(script, n):
        return statistics.median(run(a.bin_dir, n, a.seconds, script, a.cpus) for _ in range(a.repeat))

    print("idle lines: every flow waits for a call (WaitRing), CPU of the whole program over %.0f s, "
          "pinned to CPUs %s, median of %d" % (a.seconds, a.cpus, a.repeat))
    print("%-10s %16s %16s %16s %12s" % ("lines", "waiting, % core", "flows ended", "the waits", "goal"))
    for n in a.lines:
        waiting = median(WAITING, n)
        floor = median(ENDED, n)
        print("%-10d %16.2f %16.2f %16.2f %12s"
              % (n, waiting, floor, waiting - floor, "<= %.1f" % GOAL_PCT if n >= 1024 else "-"))


if __name__ == "__main__":
    sys.exit(main())
