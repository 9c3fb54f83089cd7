#!/usr/bin/env python3
"""Start-up and memory of the lines: HbTelSipRun started from a temporary folder with LOAD_DELAY 5
and a generated service script of about 2,000 lines on every listed line. For 1 line and for N
lines (default 1024) it measures the time from the start until every listed flow runs (each
prints "start" as its first command) and the resident memory once they all run, and prints both
side by side with the figure per line. Beside them, the resident memory of the same program with
N lines of a three-line script (print, wait, hang up): what the lines cost apart from their
compiled service script.

usage: lines_bench.py BIN_DIR [N] [--script-lines L] [--addr A]

--addr: the local IPv4 address the program's SIP and RTP bind to (127.0.0.1 by default), so the
bench runs beside another service on the same host.
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


def service_script(lines):
    """A voice service as operators write them: menus with key input, prompt names built from
    strings, call state in maps, retries, a dispatcher switch. The flow prints and then waits
    before the service, so it stays loaded while it is measured."""
    o = ['Print("start")', "Sleep(600000)", "const MAXTRY = 3", 'const VOCDIR = "voc/"', "calls = 0",
         'state["menu"] = 0', 'state["lang"] = "en"', 'history[0] = ""']
    menus = max(1, -(-(lines - 14) // 56))
    for m in range(menus):
        o += ["function menu%d(choice, info)" % m, "{", "    tries = 0", "    result = -1", "    n = 0",
              '    head = ""', "    while (tries < MAXTRY)", "    {",
              '        prompt = VOCDIR + state["lang"] + "/menu%d.wav"' % m, "        Play(prompt)",
              "        GetKeys(choice, 1, 5)", "        Strlen(choice, n)", "        if (n == 0)", "        {",
              "            tries++", '            Play("noinput.wav")', "            continue", "        }",
              "        switch (choice)", "        {", '        case ("1")', "            {",
              '                info["item"] = %d' % (m * 10 + 1), '                Play(VOCDIR + "item%d_1.wav")' % m,
              "                result = 1", "            }", '        case ("2")', "            {",
              '                info["item"] = %d' % (m * 10 + 2), "                Substr(prompt, 0, 4, head)",
              "                result = 2", "            }", '        case ("9")', "            {",
              '                Dial("100%d")' % m, "                result = 9", "            }", "        default()",
              "            {", '                Play("invalid.wav")', "                tries++", "            }",
              "        }", "        if (result >= 0)", "        {", "            break", "        }", "    }",
              '    history[calls] = "menu%d:" + result' % m, "    calls = calls + 1", "    return(result)", "}"]
    o += ["Answer(1)", 'choice = ""', 'info["caller"] = ""', "r = 0"]
    for m in range(menus):
        o += ["if (r >= 0)", "{", "    r = menu%d(choice, info)" % m, "}"]
    o += ["Hangup()"]

    def statement(line):
        t = line.strip()
        return t not in ("{", "}") and not t.startswith(("function ", "while ", "if ", "switch ", "case ", "default("))

    return "\n".join(line + ";" if statement(line) else line for line in o) + "\n"


# The smallest service that prints "start" and then waits like the service script's lines do.
THREE_LINE_SCRIPT = 'Print("start");\nSleep(600000);\nHangup();\n'


def free_udp_port(addr="127.0.0.1"):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((addr, 0))
    port = s.getsockname()[1]
    s.close()
    return port


def rss_kb(pid, key="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return -1


def service_folder(tmp, bin_dir, n, script, title, addr="127.0.0.1"):
    """The program and n SIP lines running script on addr, laid out in tmp; the SIP port."""
    for f in ("HbTelSipRun", "libHbrSipApi.so", "libHbrMediaApi.so", "libHbrMsrpApi.so"):
        shutil.copy2(os.path.join(bin_dir, f), tmp)
    port = free_udp_port(addr)
    with open(os.path.join(tmp, "HbTelRun.cfg"), "w") as f:
        f.write("FORM_TITLE=%s%d\nIS_WRITE_LOG=0\nLOAD_DELAY=5\nVIR_LINES_NUM=0\n0-%d=svc.hbs\n"
                % (title, os.getpid(), n - 1))
    with open(os.path.join(tmp, "SipCfg.ini"), "w") as f:
        f.write("sipIpAddr=%s\nsipIpPort=%d\nsipTcpPort=%d\nrtpBasePort=%d\n" % (addr, port, port, 40000))
    with open(os.path.join(tmp, "svc.hbs"), "w") as f:
        f.write(script)
    return port


def run(bin_dir, n, script, limit_s, addr):
    tmp = tempfile.mkdtemp(prefix="hblines_bench_")
    proc = None
    try:
        port = service_folder(tmp, bin_dir, n, script, "HbLinesBench", addr)
        t0 = time.monotonic()
        proc = subprocess.Popen(["./HbTelSipRun"], cwd=tmp, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        running = 0
        while time.monotonic() - t0 < limit_s:
            if proc.poll() is not None:
                raise SystemExit("HbTelSipRun ended early (%d lines)" % n)
            running = sum(1 for e in os.scandir(tmp) if e.name.startswith("_stdout") and e.stat().st_size >= 5)
            if running >= n:
                break
            time.sleep(0.02)
        t_all = time.monotonic() - t0
        if running < n:
            raise SystemExit("only %d of %d flows ran within %d s" % (running, n, limit_s))
        time.sleep(1.0)   # let the last waves settle
        rss = rss_kb(proc.pid)
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=60)
        proc = None
        return t_all, rss
    finally:
        if proc is not None:
            proc.kill()
            proc.wait()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin_dir")
    ap.add_argument("n", nargs="?", type=int, default=1024)
    ap.add_argument("--script-lines", type=int, default=2000)
    ap.add_argument("--addr", default="127.0.0.1")
    a = ap.parse_args()
    script = service_script(a.script_lines)
    lines = script.count("\n")
    one_t, one_rss = run(a.bin_dir, 1, script, 60, a.addr)
    n_t, n_rss = run(a.bin_dir, a.n, script, 60 + a.n * 0.2, a.addr)
    _, small_rss = run(a.bin_dir, a.n, THREE_LINE_SCRIPT, 60 + a.n * 0.2, a.addr)
    print("lines benchmark: LOAD_DELAY 5, a %d-line service script on every listed line" % lines)
    print("%-28s %12s %12s %14s" % ("", "1 line", "%d lines" % a.n, "per added line"))
    print("%-28s %12.2f %12.2f %14.1f ms" % ("start to all flows running, s", one_t, n_t,
                                             (n_t - one_t) * 1000 / max(1, a.n - 1)))
    print("%-28s %12.1f %12.1f %14.1f KB" % ("resident memory, MB", one_rss / 1024, n_rss / 1024,
                                             (n_rss - one_rss) / max(1, a.n - 1)))
    print("%-28s %12s %12.1f %14s" % ("  the same, 3-line script, MB", "", small_rss / 1024, ""))
    print("%-28s %12s %12.1f" % ("  service script's share, MB", "", (n_rss - small_rss) / 1024))
    for goal_mb in (1024, 256, 200, 96):
        print("goal: %d lines under %d MB resident: %s"
              % (a.n, goal_mb, "met" if n_rss < goal_mb * 1024 else "NOT met"))
    print("goal: %d lines within 16 MB of the 3-line script: %s"
          % (a.n, "met" if n_rss - small_rss <= 16 * 1024 else "NOT met"))
    print("(the loads are spaced LOAD_DELAY/4 + 55 = 56 ms apart by design, so %d lines take at least %.1f s)"
          % (a.n, (a.n - 1) * 0.056))


if __name__ == "__main__":
    sys.exit(main())
