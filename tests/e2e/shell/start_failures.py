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

    def __init__(self, name, lists, flows, sip_ip="127.0.0.1", sip_port=None, cfg="", user=None, folder_mode=None,
                 sip_extra=""):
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
                    f"rtpBasePort={30000 + self.sip_port % 1000 * 4}\nmsrpPort=0\n" + sip_extra)
        if folder_mode is not None:
            os.chmod(self.work, folder_mode)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR")}
        env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8", QT_QPA_PLATFORM="offscreen", HOME="/tmp")
        cmd = ["./HbTelSipRun"]
        if user is not None:
            cmd = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] + cmd
        self.err_path = os.path.join(tempfile.gettempdir(), os.path.basename(self.work) + ".err")
        self.err = open(self.err_path, "wb")
        self.out_path = self.err_path[:-4] + ".out"
        self.outf = open(self.out_path, "wb")
        self.p = subprocess.Popen(cmd, cwd=self.work, env=env, stdin=subprocess.DEVNULL,
                                  stdout=self.outf, stderr=self.err)

    def stdout(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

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
        self.outf.close()
        os.chmod(self.work, 0o755)
        if not os.environ.get("KEEP_WORK"):
            shutil.rmtree(self.work, ignore_errors=True)
            os.remove(self.err_path)
            os.remove(self.out_path)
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
    return err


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
err = must_end("no flow", Run("noflow", ["0-1=bad.hbs", "2-9=missing.hbs"], {"bad.hbs": BAD}, cfg="LANGUAGE_TYPE=EN\n"),
               ["[Error]bad.hbs(3): ", "[Error]missing.hbs(0): ", "No flow could be loaded (10 lines failed"])
check(err.count("[Error]bad.hbs(3): ") == 1, "no flow: the error of the script two lines load is said once")
check(err.count("打不开文件错误") == 1, f"no flow: the missing script eight lines load is said once "
      f"({err.count('打不开文件错误')} times)")

# Settings slips: unknown keys (with their nearest known key), faulty line lists and SdpAudioList
# entries the media engine does not code are each named with file and line; the program serves
# on with what is right and says when it is ready.
run = Run("slips", ["0-1=good.hbs", "7-0=good.hbs", "3-5x=good.hbs", "4,,5=good.hbs"], {"good.hbs": GOOD},
          cfg="LANGAUGE_TYPE=EN\nIS_WRITE_LGO=1\n", sip_extra="rtpBasePrt=\nsipIpAdr=127.0.0.1\nSdpAudioList=8,PCMU,99\n")
check(run.wait_stderr("SdpAudioList entry", 20), "slips: reported at start")
err = run.stderr()
for text in ('HbTelRun.cfg line 5: unknown key "LANGAUGE_TYPE" (did you mean "LANGUAGE_TYPE"?)',
             'HbTelRun.cfg line 6: unknown key "IS_WRITE_LGO" (did you mean "IS_WRITE_LOG"?)',
             'SipCfg.ini line 6: unknown key "rtpBasePrt" (did you mean "rtpBasePort"?)',
             'SipCfg.ini line 7: unknown key "sipIpAdr" (did you mean "sipIpAddr"?)',
             'HbTelRun.cfg line 8: line list "7-0=good.hbs": the range 7-0 is reversed',
             'HbTelRun.cfg line 9: line list "3-5x=good.hbs": "3-5x" is no line number or range',
             'HbTelRun.cfg line 10: line list "4,,5=good.hbs": an empty item',
             'SdpAudioList entry "PCMU" is no payload type', 'SdpAudioList entry "99" is no payload type'):
    check(text in err, f"slips: stderr says {text!r}")
check('"8"' not in err, "slips: a payload type the engine codes is not named")
end = time.monotonic() + 20
while time.monotonic() < end and "ready:" not in run.stdout():
    time.sleep(0.1)
check(f"ready: SIP on 127.0.0.1:{run.sip_port}, 2 lines loaded" in run.stdout(),
      f"slips: the ready line names the address, port and lines loaded ({run.stdout().strip()!r})")
check(run.p.poll() is None, "slips: the program serves on")
check(run.stop() == 0, "slips: SIGTERM ends it with 0")
if failures:
    print(err)

# A normal start says only that it is ready: the libraries' start notices, Qt's own notices
# (no XDG_RUNTIME_DIR here) and the loading's progress go to the log; the log ends once.
# In English the Status column is sized to its texts: wider than the design width (56) that cut
# "Running" (the window stores its widths in FormPos.dat at exit).
run = Run("quiet", ["0-11=good.hbs"], {"good.hbs": GOOD}, cfg="LANGUAGE_TYPE=EN\n")
end = time.monotonic() + 20
while time.monotonic() < end and "ready:" not in run.stdout():
    time.sleep(0.1)
time.sleep(0.5)
check(run.stdout() == f"ready: SIP on 127.0.0.1:{run.sip_port}, 12 lines loaded\n",
      f"quiet: stdout is the ready line alone ({run.stdout()!r})")
check(run.stderr() == "", f"quiet: stderr is empty ({run.stderr()!r})")
run.p.send_signal(signal.SIGTERM)
run.exit_code(40)
log = ""
for name in sorted(os.listdir(run.work)):
    if name.startswith("msg_log"):
        with open(os.path.join(run.work, name), "rb") as f:
            log += f.read().decode("gbk", "replace")
check("Qt: " in log and "XDG_RUNTIME_DIR" in log, "quiet: Qt's notice is in the log")
check("loadLinesCount=10" in log, "quiet: the loading's progress is in the log")
check(log.count("System Closed.") == 1, f"quiet: the log says once that it closed ({log.count('System Closed.')} times)")
widths = {}
with open(os.path.join(run.work, "FormPos.dat")) as f:
    for ln in f:
        k, _, v = ln.strip().partition(" = ")
        widths[k] = v
check(int(widths.get("GridWid2", "0")) > 56, f"quiet: the English Status column is widened ({widths.get('GridWid2')})")
check(run.stop() == 0, "quiet: SIGTERM ends it with 0")

# No line list loads a line: the start ends with 1.
must_end("no list", Run("nolist", ["7-0=good.hbs", "lines=good.hbs"], {"good.hbs": GOOD}, cfg="LANGUAGE_TYPE=EN\n"),
         ['line list "7-0=good.hbs": the range 7-0 is reversed', 'unknown key "lines"',
          "No flow loaded: no line list of HbTelRun.cfg loads a line"])

# An SdpAudioList without a payload type the engine codes: every call would be refused.
must_end("no codec", Run("nocodec", ["0=good.hbs"], {"good.hbs": GOOD}, sip_extra="SdpAudioList=PCMA,PCMU\n"),
         ['SdpAudioList entry "PCMA"', "SdpAudioList=PCMA,PCMU names no payload type the media engine codes"])

# --help and --version print and end with 0, starting nothing.
for arg, text in (("--help", "Usage: HbTelSipRun"), ("--version", "HbTelSipRun ")):
    work = tempfile.mkdtemp(prefix="hbloud_args_")
    r = subprocess.run([os.path.join(BIN, "HbTelSipRun"), arg], cwd=work, capture_output=True, timeout=20)
    check(r.returncode == 0 and text in r.stdout.decode(), f"{arg}: prints {text!r} and ends with 0 (rc={r.returncode})")
    check(os.listdir(work) == [], f"{arg}: writes nothing")
    shutil.rmtree(work, ignore_errors=True)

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
