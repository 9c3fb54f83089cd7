"""Start-up failures are loud: the headless program says on stderr, in the terminal's charset,
what went wrong (the SIP port taken, a bad address, overlapping or out-of-range line lists, a
flow that does not compile, no flow at all that loads, a run folder it cannot write) and ends
non-zero where it cannot serve. Every case runs a copy of the program in a fresh folder with SIP on loopback."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

BIN = sys.argv[1]
GOOD = 'Print("up")\nSleep(30000)\n'
BAD = 'Print("up")\nx = 1\nFooBar(1\n'
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        failures.append(what)


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


class Run:
    """The program in a fresh folder; stderr kept apart and read as UTF-8 (C.UTF-8 locale)."""

    def __init__(self, name, lists, flows, sip_ip="127.0.0.1", sip_port=None, cfg="", user=None, folder_mode=None):
        self.work = tempfile.mkdtemp(prefix=f"hbloud_{name}_")
        for f in ("HbTelSipRun", "libHbrSipApi.so", "libHbrMediaApi.so", "libHbrMsrpApi.so"):
            shutil.copy(os.path.join(BIN, f), self.work)
        self.sip_port = sip_port or free_udp_port()
        for fname, text in flows.items():
            with open(os.path.join(self.work, fname), "w") as f:
                f.write(text)
        with open(os.path.join(self.work, "HbTelRun.cfg"), "w") as f:
            f.write(f"FORM_TITLE=HbLoud{name}{os.getpid()}\nIS_WRITE_LOG=2\nLOAD_DELAY=5\nVIR_LINES_NUM=0\n"
                    + cfg + "".join(row + "\n" for row in lists))
        with open(os.path.join(self.work, "SipCfg.ini"), "w") as f:
            f.write(f"sipIpAddr={sip_ip}\nsipIpPort={self.sip_port}\nsipTcpPort={self.sip_port}\n"
                    f"rtpBasePort={30000 + self.sip_port % 1000 * 4}\nmsrpPort=0\n")
        if folder_mode is not None:
            os.chmod(self.work, folder_mode)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8", QT_QPA_PLATFORM="offscreen", HOME="/tmp")
        cmd = ["./HbTelSipRun"]
        if user is not None:
            cmd = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] + cmd
        self.err_path = os.path.join(tempfile.gettempdir(), os.path.basename(self.work) + ".err")
        self.err = open(self.err_path, "wb")
        self.p = subprocess.Popen(cmd, cwd=self.work, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=self.err)

    def stderr(self):
        with open(self.err_path, "rb") as f:
            raw = f.read()
        try:
            return raw.decode("utf-8")
        except UnicodeDecodeError:
            return "<not UTF-8> " + raw.decode("utf-8", "replace")

    def wait_stderr(self, text, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end and self.p.poll() is None:
            if text in self.stderr():
                return True
            time.sleep(0.1)
        return text in self.stderr()

    def exit_code(self, timeout):
        try:
            return self.p.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGTERM)
            if self.exit_code(40) is None:
                self.p.kill()
                self.p.wait()
        self.err.close()
        os.chmod(self.work, 0o755)
        if not os.environ.get("KEEP_WORK"):
            shutil.rmtree(self.work, ignore_errors=True)
            os.remove(self.err_path)
        return self.p.returncode


def must_end(name, run, expect):
    t0 = time.monotonic()
    rc = run.exit_code(20)
    took = time.monotonic() - t0
    err = run.stderr()
    check(rc not in (None, 0), f"{name}: ends non-zero within 20 s (rc={rc}, {took:.1f} s)")
    for text in expect:
        check(text in err, f"{name}: stderr says {text!r}")
    if failures:
        print(err)
    run.stop()


# The SIP port is taken by another socket.
holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
holder.bind(("127.0.0.1", 0))
port = holder.getsockname()[1]
must_end("port taken", Run("port", ["0-3=good.hbs"], {"good.hbs": GOOD}, sip_port=port),
         [f"127.0.0.1:{port}", "Address already in use", "初始化sip协议栈不成功", "程序退出"])
holder.close()

# An address that is none (English interface: the closing line in English).
must_end("bad address", Run("addr", ["0=good.hbs"], {"good.hbs": GOOD}, sip_ip="127.0.0.300", cfg="LANGUAGE_TYPE=EN\n"),
         ["127.0.0.300:", "not an IPv4 address", "The SIP card did not start"])

# Two line lists name the same lines: both entries and the lines are named.
must_end("overlap", Run("overlap", ["0-3=good.hbs", "// the second list", "2-5=good.hbs"], {"good.hbs": GOOD}),
         ['"2-5=good.hbs" (line 7) lists line(s) 2-3 already listed by "0-3=good.hbs" (line 5)'])

# A flow that does not compile and lines past the last one: named; the program serves on.
run = Run("compile", ["0=bad.hbs", "1=good.hbs", "2000-2001,1030=good.hbs"], {"good.hbs": GOOD, "bad.hbs": BAD})
check(run.wait_stderr("[Error]bad.hbs(3): ", 20), "compile: stderr names the file and line of the error")
err = run.stderr()
check("FooBar(1" in err and "不可辨识的关键字" in err, "compile: with the statement and the compiler's message")
check('"2000-2001,1030=good.hbs" lists line(s) 1030, 2000-2001 beyond the last line 1023' in err,
      "lines beyond: the entry and its lines are named")
check(run.p.poll() is None, "compile: the program still runs")
run.p.send_signal(signal.SIGTERM)
run.exit_code(40)
log = ""
for name in sorted(os.listdir(run.work)):
    if name.startswith("msg_log"):
        with open(os.path.join(run.work, name), "rb") as f:
            log += f.read().decode("gbk", "replace")
check(log.count("Compile report: errmsg0.txt") == 1, "compile: one log line names the report (no display to open it)")
check(run.stop() == 0, "compile: SIGTERM ends it with 0")
if failures:
    print(err)

# Every listed flow fails (one does not compile, one is missing): nothing would ever answer.
must_end("no flow", Run("noflow", ["0-1=bad.hbs", "2=missing.hbs"], {"bad.hbs": BAD}, cfg="LANGUAGE_TYPE=EN\n"),
         ["[Error]bad.hbs(3): ", "[Error]missing.hbs(0): ", "No flow could be loaded (3 lines failed"])

# A run folder the program cannot write (as a user without the right, also when run as root).
if os.geteuid() != 0 or shutil.which("setpriv"):
    user = 65534 if os.geteuid() == 0 else None
    run = Run("folder", ["0=good.hbs"], {"good.hbs": GOOD}, user=user, folder_mode=0o555)
    check(run.wait_stderr("cannot be written (Permission denied)", 20), "folder: the run folder is reported")
    check(run.work in run.stderr(), "folder: with its path")
    run.stop()
else:
    print("skip: folder case (root without setpriv)")

print("FAIL" if failures else "PASS")
sys.exit(1 if failures else 0)
