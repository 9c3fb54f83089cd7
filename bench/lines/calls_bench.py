#!/usr/bin/env python3
"""The program's lines under calls, side by side with sipp on the same machine:
  calls/s: sipp uac -> HbTelSipRun (1024 lines: answer, 1 s prompt, hang-up by the program)
           versus sipp uac -> sipp uas (1 s call), for each rate of RATES over STEP seconds;
           completed calls per second each, and their ratio. A call holds its line for the
           answer (about 0.75 s of settling and polls), the prompt, and the SIP channel's 5 s
           end phase, so 1024 lines bound the program near 1024 / 7 = 146 calls/s.
  CPU:     the program's CPU per active call while CALLS calls each hear a long prompt (and echo it
           back, so each call sends and receives), beside
           media_bench's figure for a bare channel fed by a player whose audio is echoed back as
           the callers echo the calls' (ratio: what the lines add); beside it the older figure, a
           bare channel talking to another one (no peer to wake).

Usage: calls_bench.py BIN_DIR MEDIA_BENCH   (RATES="50 100 150", STEP=15, CALLS=64, ROUNDS=5, PEER_CPUS="")
On a shared host pin the program and the peers apart, e.g. PEER_CPUS=1 taskset -c 2-3 calls_bench.py ...:
sipp and media_bench's reflectors then run on processor 1 and the program and media_bench's engine on 2-3."""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from harness import Program, free_udp_port  # noqa: E402

bin_dir, media_bench = sys.argv[1], sys.argv[2]
rates = [int(r) for r in os.environ.get("RATES", "50 100 150").split()]
step = int(os.environ.get("STEP", "15"))
active = int(os.environ.get("CALLS", "64"))
rounds = int(os.environ.get("ROUNDS", "5"))
peer_cpus = os.environ.get("PEER_CPUS", "")
sipp = ["taskset", "-c", peer_cpus, "sipp"] if peer_cpus else ["sipp"]
here = os.path.dirname(os.path.abspath(__file__))
scenario = os.path.join(here, "..", "..", "tests", "e2e", "lines", "scenarios", "uac_wait_bye.xml")
for t in ("sipp", "sox"):
    if shutil.which(t) is None:
        print(f"{t} missing")
        sys.exit(77)


def sipp_run(args, seconds, stat):
    cmd = [*sipp, *args, "-timeout", f"{seconds + 40}s", "-trace_stat", "-stf", stat, "-fd", "1"]
    subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=seconds + 80)
    with open(stat) as f:
        rows = [ln.strip().split(";") for ln in f if ln.strip()]
    head, last = rows[0], rows[-1]
    ok = int(last[head.index("SuccessfulCall(C)")])
    failed = int(last[head.index("FailedCall(C)")])
    el = last[head.index("ElapsedTime(C)")].split(":")
    secs = int(el[0]) * 3600 + int(el[1]) * 60 + float(el[2])
    return ok, failed, secs


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_cpu(pid):
    """CPU seconds of the process's real-time threads (the media workers) and of the others."""
    media = other = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:   # the thread ended
            continue
        ticks = int(fields[11]) + int(fields[12])
        if int(fields[38]) != 0:   # scheduling policy: not SCHED_OTHER
            media += ticks
        else:
            other += ticks
    hz = os.sysconf("SC_CLK_TCK")
    return media / hz, other / hz


def wait_lines(folder, n, limit=240):
    """Until n lines' flows have started (each prints once before waiting for a ring)."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if all(os.path.exists(os.path.join(folder, f"_stdout{i}.txt")) for i in range(n)):
            return
        time.sleep(0.5)
    raise SystemExit("the lines did not start")


work = tempfile.mkdtemp(prefix="hblines_bench_")
try:
    os.makedirs(os.path.join(work, "voc"))
    for name, secs in (("prompt", 1), ("long", 60)):
        subprocess.run(["sox", "-q", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer",
                        os.path.join(work, "voc", name + ".wav"), "synth", str(secs), "sine", "500", "vol", "0.3"],
                       check=True)
    flow = 'SetSndDir("voc", "", "")\nSetSndExt(".wav")\nPrint("w")\nWaitRing(1)\nPlay(PROMPT)\nHangup()\n'
    rows = []
    prog = None
    if rates:   # RATES="" measures the CPU per call alone
        prog = Program(bin_dir, work, flow=flow.replace("PROMPT", '"prompt"'), lines="0-1023")
        print("loading 1024 lines...", flush=True)
        wait_lines(work, 1024)
    for rate in rates:
        n = rate * step
        ours = sipp_run(["-sf", scenario, "-i", "127.0.0.2", "-p", str(free_udp_port("127.0.0.2")), "-r", str(rate),
                         "-m", str(n), f"127.0.0.1:{prog.sip_port}"], step, os.path.join(work, f"o{rate}.csv"))
        time.sleep(8)
        uas_port = free_udp_port("127.0.0.3")
        uas = subprocess.Popen([*sipp, "-sn", "uas", "-i", "127.0.0.3", "-p", str(uas_port)],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        base = sipp_run(["-sn", "uac", "-i", "127.0.0.2", "-p", str(free_udp_port("127.0.0.2")), "-r", str(rate),
                         "-m", str(n), "-d", "1000", f"127.0.0.3:{uas_port}"], step, os.path.join(work, f"b{rate}.csv"))
        uas.terminate()
        uas.wait()
        rows.append((rate, ours, base))
    if prog:
        prog.stop()

    # CPU per active call, in ROUNDS rounds: each round the program's calls, then a bare channel,
    # so that the host's drift (other programs, the clock of the processors) falls on both alike;
    # the figure is the median of the rounds' ratios.
    work2 = os.path.join(work, "cpu")
    os.makedirs(os.path.join(work2, "voc"))
    shutil.copy(os.path.join(work, "voc", "long.wav"), os.path.join(work2, "voc", "long.wav"))

    def program_per_call():
        prog = Program(bin_dir, work2, flow=flow.replace("PROMPT", '"long"'), lines=f"0-{active - 1}")
        try:
            wait_lines(work2, active)
            # The callers echo the prompt back, so each call sends and receives as a bare channel
            # does. -l: without it sipp keeps fewer calls open (3 x call length x rate) than the
            # figure divides by.
            caller = subprocess.Popen([*sipp, "-sf", scenario, "-i", "127.0.0.2", "-p",
                                       str(free_udp_port("127.0.0.2")), "-rtp_echo", "-r", "20", "-m", str(active),
                                       "-l", str(active), "-timeout", "90s", f"127.0.0.1:{prog.sip_port}"],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                time.sleep(active / 20 + 3)
                m0, o0 = thread_cpu(prog.p.pid)
                c0, t0 = cpu_seconds(prog.p.pid), time.monotonic()
                time.sleep(20)
                c1, t1 = cpu_seconds(prog.p.pid), time.monotonic()
                m1, o1 = thread_cpu(prog.p.pid)
            finally:
                caller.kill()
                caller.wait()
        finally:
            prog.stop()
        for name in os.listdir(work2):
            if name.startswith("_stdout"):
                os.unlink(os.path.join(work2, name))
        # The media workers' share of the same seconds: what the lines add beside them, free of
        # the host's drift between two runs.
        own = (m1 - m0 + o1 - o0) / (m1 - m0) if m1 > m0 else float("nan")
        return 100.0 * (c1 - c0) / (t1 - t0) / active, own

    def bare_channel(flags, *capacity):
        mb = subprocess.run([media_bench, *flags, str(active), "20", *capacity], capture_output=True, text=True,
                            cwd=work).stdout
        m = re.search(r"([0-9.]+) % of a core per channel", mb)
        return float(m.group(1)) if m else float("nan")

    cpu_rows = []
    for _ in range(rounds):
        per_call, own = program_per_call()
        # As the calls: the peer echoes every packet back (so each packet sent wakes it, a cost of
        # the sender's system call), the engine at the program's capacity of 1200 channels.
        bare = bare_channel(["--echo", *(["--peer-cpu", peer_cpus.split(",")[0]] if peer_cpus else [])], "1200")
        cpu_rows.append((per_call, bare, own))
    # Channels in pairs at a capacity sized for them: no peer to wake (the earlier reference).
    bare_paired = bare_channel([])

    print("\ncalls completed per second (1024 lines; sipp uac -> sipp uas as the reference)")
    print(f"{'rate':>6} {'ours ok/failed':>16} {'ours/s':>8} {'sipp ok/failed':>16} {'sipp/s':>8} {'ratio':>6}")
    for rate, (ook, ofail, osec), (bok, bfail, bsec) in rows:
        o, b = ook / osec, bok / bsec
        print(f"{rate:>6} {f'{ook}/{ofail}':>16} {o:>8.1f} {f'{bok}/{bfail}':>16} {b:>8.1f} {o / b:>6.2f}")
    print("expected ceiling: 1024 lines / (about 2 s of call + 5 s end phase) = about 146 calls/s")
    print(f"\nCPU per active call ({active} calls hearing a prompt, their audio echoed back) against a bare"
          f" media channel fed by a player, echoed back ({active} channels), % of a core each; {rounds} rounds")
    print("(own: the program's CPU over its media workers' in the same seconds; one process, so the host's"
          " drift between runs does not move it)")
    print(f"{'round':>6} {'per call':>9} {'bare':>9} {'ratio':>6} {'own':>6}")
    for i, (per_call, bare, own) in enumerate(cpu_rows, 1):
        print(f"{i:>6} {per_call:>9.4f} {bare:>9.4f} {per_call / bare:>6.2f} {own:>6.3f}")
    ratio = statistics.median(p / b for p, b, _ in cpu_rows)
    own = statistics.median(o for _, _, o in cpu_rows)
    print(f"median ratio (the cost the lines add): {ratio:.2f}   goal <= 1.15: {'met' if ratio <= 1.15 else 'NOT met'}")
    print(f"median own ratio (the program over its media workers): {own:.3f}   goal <= 1.15:"
          f" {'met' if own <= 1.15 else 'NOT met'}")
    per_call = statistics.median(p for p, _, _ in cpu_rows)
    print(f"media engine, bare channels talking in pairs (no peer to wake): {bare_paired:.4f} % of a core;"
          f" ratio to the median call {per_call / bare_paired:.2f}")
finally:
    shutil.rmtree(work, ignore_errors=True)
