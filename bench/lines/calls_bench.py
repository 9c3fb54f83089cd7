#!/usr/bin/env python3
"""The program's lines under calls, side by side with sipp on the same machine.

Calls: for each rate of RATES, ROUNDS rounds of STEP seconds of calls per side; in each round
  program:  sipp uac -> HbTelSipRun, 1024 lines (answer, 1 s prompt, hang-up by the program)
  sipp uas: sipp uac -> sipp -sn uas (the caller hangs up after 2 s, about the program's call)
one after the other, so that the host's drift falls on both alike. For each side and round:
  ok / failed   the calls sipp completed and those that failed (a refusal such as 503 included)
  carried/s     calls completed over the sending period (the first INVITE to the last, read
                from sipp's statistics every 100 ms), not over sipp's whole elapsed seconds with
                the last call's length in them
  answer        INVITE to 200 OK as sipp sees it (-trace_rtt): p50, p90, p99 and max, in ms
then per rate the ratio of the program's carried rate to sipp uas's in each round, and the median
and spread (min..max) over the rounds of every figure. sipp's open-call limit -l is STEP x rate
(every call of the round may be open at once), so sipp never holds calls back for a slow answer.
The program, and sipp uas in its place, run on PROG_CPUS; the callers on PEER_CPUS (taskset).
The load average of the host is printed beside each round: other work on the same processors
moves the figures.

CPU: the program's CPU per active call while CALLS calls each hear a long prompt (and echo it
back, so each call sends and receives), beside media_bench's figure for a bare channel fed by a
player whose audio is echoed back as the callers echo the calls' (ratio: what the lines add);
beside it the older figure, a bare channel talking to another one (no peer to wake). CPU_ROUNDS
rounds; 0 leaves this part out.

Usage: calls_bench.py BIN_DIR MEDIA_BENCH
  RATES="150 200" STEP=20 ROUNDS=5 CALLS=64 CPU_ROUNDS=5 PROG_CPUS=1-3 PEER_CPUS=4-5
  (default processors: three for the program and two others for the callers, out of those this
  process may use; fewer when it may use fewer). RATES="" measures the CPU per call alone.
Not a test: it asserts nothing; the goal lines only say whether the figures meet them."""
import glob
import math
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

bin_dir, media_bench = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
rates = [int(r) for r in os.environ.get("RATES", "150 200").split()]
step = int(os.environ.get("STEP", "20"))
rounds = int(os.environ.get("ROUNDS", "5"))
active = int(os.environ.get("CALLS", "64"))
cpu_rounds = int(os.environ.get("CPU_ROUNDS", "5"))
here = os.path.dirname(os.path.abspath(__file__))
scenario = os.path.join(here, "..", "..", "tests", "e2e", "lines", "scenarios", "uac_wait_bye.xml")
# The reference caller hangs up after this long: about the program's call (answer settling and
# the prompt), so that both sides hold as many calls open.
REF_CALL_MS = 2000
# Goals the figures are held against (printed, never asserted).
GOAL_P99_MS, GOAL_RATIO = 600, 0.95
for t in ("sipp", "sox", "taskset"):
    if shutil.which(t) is None:
        print(f"{t} missing")
        sys.exit(77)


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        a, _, b = part.partition("-")
        cpus.update(range(int(a), int(b or a) + 1))
    return sorted(cpus)


def cpus_text(cpus):
    return ",".join(str(c) for c in cpus)


def default_cpus():
    """Three processors for the program and two for the callers, clear of the first one (where
    the system's own work tends to land), or a split of fewer."""
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) >= 6:
        return allowed[1:4], allowed[4:6]
    if len(allowed) >= 2:
        half = len(allowed) // 2
        return allowed[:len(allowed) - half], allowed[len(allowed) - half:]
    return allowed, allowed


prog_cpus, peer_cpus = default_cpus()
if os.environ.get("PROG_CPUS"):
    prog_cpus = parse_cpus(os.environ["PROG_CPUS"])
if os.environ.get("PEER_CPUS"):
    peer_cpus = parse_cpus(os.environ["PEER_CPUS"])
on_peer = ["taskset", "-c", cpus_text(peer_cpus)]
on_prog = ["taskset", "-c", cpus_text(prog_cpus)]


def load_text():
    return " ".join(f"{x:.2f}" for x in os.getloadavg())


def percentile(sorted_values, q):
    """Nearest rank."""
    if not sorted_values:
        return float("nan")
    return sorted_values[max(0, math.ceil(q * len(sorted_values)) - 1)]


def crossing(rows, k):
    """When sipp's count of calls made reached k: between the two dumps around it, the calls
    taken as evenly spread."""
    for (t0, c0), (t1, c1) in zip(rows, rows[1:]):
        if c0 < k <= c1:
            return t0 + (t1 - t0) * (k - c0) / (c1 - c0)
    return float("nan")


def sipp_calls(args, rate, n, folder):
    """Runs one sipp caller for n calls at rate; its figures (see the top of this file)."""
    os.makedirs(folder)
    cmd = [*on_peer, "sipp", *args, "-r", str(rate), "-m", str(n), "-l", str(n),
           "-timeout", f"{n // rate + 60}s", "-trace_stat", "-stf", "stat.csv", "-fd", "100ms",
           "-trace_rtt", "-rtt_freq", "1"]
    subprocess.run(cmd, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=n // rate + 120)
    with open(os.path.join(folder, "stat.csv")) as f:
        table = [ln.rstrip("\n").split(";") for ln in f if ln.strip()]
    head, body = table[0], table[1:]
    col = head.index
    # CurrentTime is "date<TAB>time<TAB>seconds since 1970".
    made = [(float(r[col("CurrentTime")].split("\t")[-1]), int(r[col("OutgoingCall(C)")])) for r in body]
    last = body[-1]
    ok, failed = int(last[col("SuccessfulCall(C)")]), int(last[col("FailedCall(C)")])
    first_call, last_call = crossing(made, 1), crossing(made, n)
    # n calls take n - 1 gaps between the first and the last, and one more for the last one's own.
    period = (last_call - first_call) * n / (n - 1) if n > 1 else 1.0 / rate
    answers = []
    for path in glob.glob(os.path.join(folder, "*_rtt.csv")):
        with open(path) as f:
            for ln in f:
                parts = ln.strip().split(";")   # Date_ms;response_time_ms;rtd_no
                if len(parts) >= 2 and parts[1].replace(".", "", 1).isdigit():
                    answers.append(float(parts[1]))
    answers.sort()
    return {"calls": n, "ok": ok, "failed": failed, "carried": ok / period if period > 0 else float("nan"),
            "p50": percentile(answers, 0.50), "p90": percentile(answers, 0.90),
            "p99": percentile(answers, 0.99), "max": answers[-1] if answers else float("nan"),
            "load": os.getloadavg()[0]}


def spread(values):
    values = [v for v in values if not math.isnan(v)]
    if not values:
        return "n/a"
    return f"{statistics.median(values):.1f} [{min(values):.1f}..{max(values):.1f}]"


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


def start_program(work, flow, lines):
    """The program on PROG_CPUS: started from this process with its processors set to those, then
    this process takes back its own."""
    own = os.sched_getaffinity(0)
    os.sched_setaffinity(0, set(prog_cpus))
    try:
        return Program(bin_dir, work, flow=flow, lines=lines)
    finally:
        os.sched_setaffinity(0, own)


def call_rounds(work, flow):
    prog = start_program(work, flow.replace("PROMPT", '"prompt"'), "0-1023")
    print("loading 1024 lines...", flush=True)
    results = {}   # (rate, round) -> (program, sipp uas)
    try:
        wait_lines(work, 1024)
        for r in range(1, rounds + 1):
            for rate in rates:
                n = rate * step
                runs = os.path.join(work, f"r{r}_{rate}")
                ours = sipp_calls(["-sf", scenario, "-i", "127.0.0.2", "-p", str(free_udp_port("127.0.0.2")),
                                   f"127.0.0.1:{prog.sip_port}"], rate, n, os.path.join(runs, "program"))
                time.sleep(3)   # the last calls' lines back in their waits
                uas_port = free_udp_port("127.0.0.3")
                uas = subprocess.Popen([*on_prog, "sipp", "-sn", "uas", "-i", "127.0.0.3", "-p", str(uas_port)],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, cwd=work)
                try:
                    time.sleep(0.5)
                    base = sipp_calls(["-sn", "uac", "-i", "127.0.0.2", "-p", str(free_udp_port("127.0.0.2")),
                                       "-d", str(REF_CALL_MS), f"127.0.0.3:{uas_port}"], rate, n,
                                      os.path.join(runs, "sipp_uas"))
                finally:
                    uas.terminate()
                    uas.wait()
                results[(rate, r)] = (ours, base)
                print(f"round {r} at {rate}/s: program {ours['ok']}/{ours['failed']} ok/failed, "
                      f"p99 {ours['p99']:.0f} ms; sipp uas {base['ok']}/{base['failed']}; load {load_text()}",
                      flush=True)
                shutil.rmtree(runs, ignore_errors=True)
    finally:
        prog.stop()
    return results


def print_calls(results):
    print(f"\ncalls: 1024 lines, {step} s of calls per side and round, {rounds} rounds; "
          f"program and sipp uas on processors {cpus_text(prog_cpus)}, callers on {cpus_text(peer_cpus)}")
    print("carried/s: calls completed over the sending period; answer: INVITE to 200 OK as sipp sees it, ms;"
          " load: the host's 1-minute load average after the run")
    head = (f"{'rate':>5} {'round':>5} {'side':<9} {'ok':>6} {'failed':>6} {'carried/s':>9} {'p50':>6} {'p90':>6}"
            f" {'p99':>6} {'max':>6} {'load':>5}")
    print(head)
    for rate in rates:
        for r in range(1, rounds + 1):
            ours, base = results[(rate, r)]
            for side, x in (("program", ours), ("sipp uas", base)):
                print(f"{rate:>5} {r:>5} {side:<9} {x['ok']:>6} {x['failed']:>6} {x['carried']:>9.1f} {x['p50']:>6.0f}"
                      f" {x['p90']:>6.0f} {x['p99']:>6.0f} {x['max']:>6.0f} {x['load']:>5.1f}")
            print(f"{rate:>5} {r:>5} {'ratio':<9} carried program / sipp uas: {ours['carried'] / base['carried']:.3f}")
    print("\nper rate, median [min..max] over the rounds")
    print(f"{'rate':>5} {'side':<9} {'carried/s':>22} {'answer p50':>22} {'answer p99':>22} {'answer max':>22}"
          f" {'failed':>16}")
    for rate in rates:
        per = [results[(rate, r)] for r in range(1, rounds + 1)]
        for i, side in enumerate(("program", "sipp uas")):
            xs = [p[i] for p in per]
            print(f"{rate:>5} {side:<9} {spread([x['carried'] for x in xs]):>22} {spread([x['p50'] for x in xs]):>22}"
                  f" {spread([x['p99'] for x in xs]):>22} {spread([x['max'] for x in xs]):>22}"
                  f" {spread([x['failed'] for x in xs]):>16}")
        ratios = [o['carried'] / b['carried'] for o, b in per]
        print(f"{rate:>5} {'ratio':<9} {statistics.median(ratios):.3f} [{min(ratios):.3f}..{max(ratios):.3f}]")
        met = [o['p99'] <= GOAL_P99_MS and o['carried'] >= GOAL_RATIO * b['carried'] and o['failed'] == 0
               for o, b in per]
        print(f"{rate:>5} goal (answer p99 <= {GOAL_P99_MS} ms, carried >= {GOAL_RATIO} x sipp uas, no failed call):"
              f" met in {sum(met)} of {rounds} rounds")


def cpu_per_call(work, flow):
    # CPU per active call, in CPU_ROUNDS rounds: each round the program's calls, then a bare
    # channel, so that the host's drift (other programs, the clock of the processors) falls on both
    # alike; the figure is the median of the rounds' ratios.
    work2 = os.path.join(work, "cpu")
    os.makedirs(os.path.join(work2, "voc"))
    shutil.copy(os.path.join(work, "voc", "long.wav"), os.path.join(work2, "voc", "long.wav"))

    def program_per_call():
        prog = start_program(work2, flow.replace("PROMPT", '"long"'), f"0-{active - 1}")
        try:
            wait_lines(work2, active)
            # The callers echo the prompt back, so each call sends and receives as a bare channel
            # does. -l: without it sipp keeps fewer calls open (3 x call length x rate) than the
            # figure divides by.
            caller = subprocess.Popen([*on_peer, "sipp", "-sf", scenario, "-i", "127.0.0.2", "-p",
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
        mb = subprocess.run([*on_prog, media_bench, *flags, str(active), "20", *capacity], capture_output=True,
                            text=True, cwd=work).stdout
        m = re.search(r"([0-9.]+) % of a core per channel", mb)
        return float(m.group(1)) if m else float("nan")

    rows = []
    for _ in range(cpu_rounds):
        per_call, own = program_per_call()
        # As the calls: the peer echoes every packet back (so each packet sent wakes it, a cost of
        # the sender's system call), the engine at the program's capacity of 1200 channels.
        bare = bare_channel(["--echo", "--peer-cpu", str(peer_cpus[0])], "1200")
        rows.append((per_call, bare, own))
    # Channels in pairs at a capacity sized for them: no peer to wake (the earlier reference).
    bare_paired = bare_channel([])

    print(f"\nCPU per active call ({active} calls hearing a prompt, their audio echoed back) against a bare"
          f" media channel fed by a player, echoed back ({active} channels), % of a core each; {cpu_rounds} rounds")
    print("(own: the program's CPU over its media workers' in the same seconds; one process, so the host's"
          " drift between runs does not move it)")
    print(f"{'round':>6} {'per call':>9} {'bare':>9} {'ratio':>6} {'own':>6}")
    for i, (per_call, bare, own) in enumerate(rows, 1):
        print(f"{i:>6} {per_call:>9.4f} {bare:>9.4f} {per_call / bare:>6.2f} {own:>6.3f}")
    ratio = statistics.median(p / b for p, b, _ in rows)
    own = statistics.median(o for _, _, o in rows)
    print(f"median ratio (the cost the lines add): {ratio:.2f}   goal <= 1.15: {'met' if ratio <= 1.15 else 'NOT met'}")
    print(f"median own ratio (the program over its media workers): {own:.3f}   goal <= 1.15:"
          f" {'met' if own <= 1.15 else 'NOT met'}")
    per_call = statistics.median(p for p, _, _ in rows)
    print(f"media engine, bare channels talking in pairs (no peer to wake): {bare_paired:.4f} % of a core;"
          f" ratio to the median call {per_call / bare_paired:.2f}")


def main():
    print(f"program on processors {cpus_text(prog_cpus)}, callers on {cpus_text(peer_cpus)};"
          f" load average at the start: {load_text()}", flush=True)
    work = tempfile.mkdtemp(prefix="hblines_bench_")
    try:
        os.makedirs(os.path.join(work, "voc"))
        for name, secs in (("prompt", 1), ("long", 60)):
            subprocess.run(["sox", "-q", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer",
                            os.path.join(work, "voc", name + ".wav"), "synth", str(secs), "sine", "500", "vol", "0.3"],
                           check=True)
        flow = 'SetSndDir("voc", "", "")\nSetSndExt(".wav")\nPrint("w")\nWaitRing(1)\nPlay(PROMPT)\nHangup()\n'
        if rates:
            print_calls(call_rounds(work, flow))
        if cpu_rounds > 0:
            cpu_per_call(work, flow)
        print(f"\nload average at the end: {load_text()}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
