"""Resident memory of HbTelSipRun under MSRP connections that send nothing.

Starts the program in a fresh folder with an MSRP listener, opens N TCP connections to it in
waves and keeps them open without a byte (or, with BYTES, after the first BYTES of a request
that never ends), and prints the program's resident memory (VmRSS)
at each step: before, right after the connections, once the library has closed them (its
deadline for a connection that binds no session), and after the clients have closed theirs.
Usage: silent_conns.py BIN_DIR [N] [WAVES] [BYTES]
"""
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

BIN = os.path.abspath(sys.argv[1])
N = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
WAVES = int(sys.argv[3]) if len(sys.argv) > 3 else 3
BYTES = int(sys.argv[4]) if len(sys.argv) > 4 else 0
DEADLINE_S = 20  # the library's default for a connection that binds no session


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def msrp_log_counts(work):
    """Connections the library accepted, dropped past its deadline, and closed at accept."""
    text = ""
    logs = os.path.join(work, "log")
    for name in sorted(os.listdir(logs)) if os.path.isdir(logs) else []:
        if "MsrpLog" in name:
            with open(os.path.join(logs, name), "rb") as f:
                text += f.read().decode("latin-1")
    return text.count("accept(): OK"), text.count("no AUTH bound it"), text.count("at the limit")


def report(what, p, work):
    a, d, r = msrp_log_counts(work)
    print(f"{what:28s} {rss_kb(p.pid) / 1024:7.1f} MB  (accepted {a}, dropped {d}, refused {r})")


def open_silent(port, n):
    conns = []
    for _ in range(n):
        c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        c.setblocking(False)
        c.connect_ex(("127.0.0.1", port))
        conns.append(c)
    if BYTES:
        start = b"MSRP t1 SEND\r\nTo-Path: msrp://x/y;tcp\r\n"
        head = (start + b"X" * BYTES)[:BYTES]
        for c in conns:
            try:
                c.setblocking(True)
                c.settimeout(5)
                c.sendall(head)
            except OSError:
                pass  # closed at accept (beyond the library's limit)
    return conns


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, N + 256)), hard))
    work = tempfile.mkdtemp(prefix="msrp_silent_")
    for f in ("HbTelSipRun", "libHbrSipApi.so", "libHbrMediaApi.so", "libHbrMsrpApi.so"):
        shutil.copy(os.path.join(BIN, f), work)
    sip, msrp = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_STREAM)
    with open(os.path.join(work, "idle.hbs"), "w") as f:
        f.write("Sleep(600000)\n")
    with open(os.path.join(work, "HbTelRun.cfg"), "w") as f:
        f.write("IS_WRITE_LOG=1\nLOAD_DELAY=5\nVIR_LINES_NUM=0\n0-3=idle.hbs\n")
    with open(os.path.join(work, "SipCfg.ini"), "w") as f:
        f.write(f"sipIpAddr=127.0.0.1\nsipIpPort={sip}\nsipTcpPort={sip}\n"
                f"rtpBasePort={20000 + sip % 1000 * 8}\nmsrpPort={msrp}\n")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", LC_ALL="C.UTF-8")
    env.pop("DISPLAY", None)
    out = open(os.path.join(work, "out.txt"), "wb")
    p = subprocess.Popen(["./HbTelSipRun"], cwd=work, env=env, stdout=out, stderr=subprocess.STDOUT,
                         preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard)))
    try:
        end = time.monotonic() + 30
        while time.monotonic() < end and b"ready:" not in open(os.path.join(work, "out.txt"), "rb").read():
            time.sleep(0.2)
        time.sleep(2)
        report("before", p, work)
        held = []
        for w in range(WAVES):
            conns = open_silent(msrp, N)
            time.sleep(3)
            report(f"wave {w + 1}: {N} connections", p, work)
            time.sleep(DEADLINE_S + 3)
            report(f"wave {w + 1}: past the deadline", p, work)
            held.extend(conns)
        for c in held:
            c.close()
        time.sleep(3)
        report("clients closed", p, work)
    finally:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(40)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        out.close()
        if not os.environ.get("KEEP_WORK"):
            shutil.rmtree(work, ignore_errors=True)


main()
