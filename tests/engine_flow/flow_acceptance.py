#!/usr/bin/env python3
"""Runs hbflow against the control-flow fixtures and checks what the flows print against python
programs of the same logic, their link tables against the stored tables, and the hang-up, quit
and timer behaviour of a running flow.

usage: flow_acceptance.py HBFLOW FIXTURE_DIR
"""
import concurrent.futures
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HBFLOW, FIXTURES = sys.argv[1], sys.argv[2]
failures = []


def check(name, ok, detail=""):
    print("%s %s%s" % ("ok  " if ok else "FAIL", name, (": " + detail) if detail and not ok else ""))
    if not ok:
        failures.append(name)


def scratch(script_text=None, fixture=None):
    d = tempfile.mkdtemp(prefix="hbflow.")
    if fixture:
        shutil.copy(os.path.join(FIXTURES, fixture), d)
    if script_text is not None:
        with open(os.path.join(d, "t.hbs"), "wb") as f:
            f.write(script_text.encode("gbk"))
    return d


def read(d, name):
    p = os.path.join(d, name)
    if not os.path.exists(p):
        return None
    with open(p, "rb") as f:
        return f.read().decode("gbk")


def oracle_fixtures():
    for f in sorted(os.listdir(FIXTURES)):
        if not f.endswith(".hbs"):
            continue
        base = f[:-4]
        d = scratch(fixture=f)
        try:
            if os.path.exists(os.path.join(FIXTURES, base + ".py")):
                r = subprocess.run([HBFLOW, f], cwd=d, timeout=60)
                got = read(d, "_stdout0.txt")
                want = subprocess.run([sys.executable, os.path.join(FIXTURES, base + ".py")],
                                      capture_output=True, text=True, timeout=60).stdout
                check("print " + base, r.returncode == 0 and got == want,
                      "hbflow %r (rc %d, report %r), python %r" % (got, r.returncode, read(d, "errmsg0.txt"), want))
            links = os.path.join(FIXTURES, base + ".links")
            if os.path.exists(links):
                r = subprocess.run([HBFLOW, "--dump-links", f], cwd=d, capture_output=True, text=True, timeout=60)
                with open(links) as g:
                    want = g.read()
                check("links " + base, r.returncode == 0 and r.stdout == want, "\n" + r.stdout)
        finally:
            shutil.rmtree(d)


HANDLERS = """
n = 0;
i = 0;
while (1)
{
    i = i + 1;
    Sleep(10);
}
OnDisconn();
Print("H");
while (n < 40)
{
    n = n + 1;
    Sleep(0.1);
}
OnSysQuit();
Print("Q");
"""


def hangup_and_quit():
    # The line hangs up after 300 ms: the wait that looks at the call ends, the hang-up handler
    # runs once and keeps the flow busy; a SIGTERM then ends its sleeps, the handler runs to its
    # end, the quit handler runs once, and the flow ends by itself. (A line learns of a hang-up only when a command looks at its call: a loop
    # that only computes would run on, on a SIP line of the program as under hbflow.)
    d = scratch(HANDLERS)
    try:
        p = subprocess.Popen([HBFLOW, "--hangup-after", "300", "t.hbs"], cwd=d)
        deadline = time.time() + 20
        while time.time() < deadline and read(d, "_stdout0.txt") != "H":
            time.sleep(0.05)
        time.sleep(0.4)
        check("hang-up handler once", read(d, "_stdout0.txt") == "H", repr(read(d, "_stdout0.txt")))
        p.send_signal(signal.SIGTERM)
        try:
            rc = p.wait(timeout=20)
        except subprocess.TimeoutExpired:
            p.kill()
            rc = None
        check("SIGTERM runs OnSysQuit once and ends", rc == 0 and read(d, "_stdout0.txt") == "HQ",
              "rc %r, printed %r" % (rc, read(d, "_stdout0.txt")))
    finally:
        shutil.rmtree(d)


QUIT_ONLY = """
i = 0;
q = 0;
Print("R");
while (1)
{
    i = i + 1;
}
OnSysQuit();
Print("Q");
IsSysQuit(q);
Print(q);
"""


def sigterm_without_hangup():
    d = scratch(QUIT_ONLY)
    try:
        p = subprocess.Popen([HBFLOW, "t.hbs"], cwd=d)
        # The flow runs (and hbflow has taken its signals) once its mark is printed.
        deadline = time.time() + 20
        while time.time() < deadline and read(d, "_stdout0.txt") != "R":
            time.sleep(0.05)
        p.send_signal(signal.SIGTERM)
        try:
            rc = p.wait(timeout=20)
        except subprocess.TimeoutExpired:
            p.kill()
            rc = None
        out = read(d, "_stdout0.txt")
        check("SIGTERM quit handler sees the quit", rc == 0 and out == "RQ1", "rc %r, %r" % (rc, out))
    finally:
        shutil.rmtree(d)


def hangup_ends_a_sleep():
    # A flow asleep for an hour: the line's hang-up ends the wait, the hang-up handler runs when
    # there is one, and the tool ends by itself.
    for name, text, want in (("with a hang-up handler", 'Print("A");\nSleep(3600);\nPrint("B");\nOnDisconn();\nPrint("H");\n', "AH"),
                             ("without handlers", 'Print("A");\nSleep(3600);\nreturn(0);\n', "A")):
        d = scratch(text)
        try:
            p = subprocess.Popen([HBFLOW, "--hangup-after", "100", "t.hbs"], cwd=d)
            try:
                rc = p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                rc = None
            out = read(d, "_stdout0.txt")
            check("hang-up ends a sleep, " + name, rc == 0 and out == want, "rc %r, printed %r" % (rc, out))
        finally:
            shutil.rmtree(d)


TIMER = """
n = 0;
i = 0;
seen = 0;
function tick()
{
    n = n + 1;
    if (i > seen)
    {
        seen = i;
    }
}
StartTimer(tick, 0.2);
while (i < LIMIT)
{
    i = i + 1;
}
StopTimer(0);
Print(n);
Print(",");
Print(seen);
"""


def timer_period():
    # Calibrate a busy loop of about 1.5 s, then count the firings of a 200 ms timer during it.
    limit = 200000
    while True:
        d = scratch(TIMER.replace("LIMIT", str(limit)))
        t0 = time.time()
        subprocess.run([HBFLOW, "t.hbs"], cwd=d, timeout=120)
        elapsed = time.time() - t0
        out = read(d, "_stdout0.txt")
        shutil.rmtree(d)
        if elapsed > 1.2 or limit > 200000000:
            break
        limit *= 4
    n, seen = (int(x) for x in out.split(","))
    expected = elapsed / 0.2
    check("timer fires at its period", expected * 0.4 - 1 <= n <= expected + 2,
          "%d firings in %.2f s" % (n, elapsed))
    # The timer ran between the loop's commands: it saw the loop counter part way.
    check("timer fires between commands", 0 < seen < limit, "seen %d of %d" % (seen, limit))


def random_flows(count, workers=4):
    # Seeded random programs of nested ifs, loops, switches, break and continue (gen_flows.py),
    # a few at once (each in a folder of its own; the test holds that many cores).
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from gen_flows import Gen

    def differs(seed):
        hbs, py = Gen(seed).program()
        d = scratch()
        try:
            with open(os.path.join(d, "t.hbs"), "w") as f:
                f.write(hbs)
            try:
                subprocess.run([HBFLOW, "t.hbs"], cwd=d, timeout=20, capture_output=True)
                got = read(d, "_stdout0.txt")
            except subprocess.TimeoutExpired:
                got = "(no end)"
        finally:
            shutil.rmtree(d)
        want = subprocess.run([sys.executable, "-c", py], capture_output=True, text=True, timeout=20).stdout
        return got != want

    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        bad = [seed for seed, wrong in zip(range(count), pool.map(differs, range(count))) if wrong]
    check("random control flow, %d programs" % count, not bad, "seeds %s (tests/engine_flow/gen_flows.py)" % bad)

oracle_fixtures()
random_flows(200)
hangup_and_quit()
sigterm_without_hangup()
hangup_ends_a_sleep()
timer_period()
sys.exit(1 if failures else 0)
