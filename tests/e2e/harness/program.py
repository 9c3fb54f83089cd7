"""The program under test: HbTelSipRun copied into a work folder with its flows and settings,
started, waited for until its SIP lines take calls (failing at once, with its log, when they do
not), and stopped."""
import glob
import os
import shutil
import subprocess
import time

from . import capture, work as workmod
from .ports import free_udp_port, rtp_base_for
from .result import check, fail
from .wait import wait_until

BINARIES = ("HbTelSipRun", "libHbrSipApi.so", "libHbrMediaApi.so", "libHbrMsrpApi.so")


def copy_program(bin_dir, dest):
    """The program and its libraries copied from the build folder into dest."""
    for f in BINARIES:
        shutil.copy(os.path.join(bin_dir, f), dest)


def log_text(work, pattern="msg_log*.txt"):
    """The program's log files in work (its message logs unless pattern says otherwise), read as
    GBK."""
    out = []
    for f in sorted(glob.glob(os.path.join(work, pattern))):
        with open(f, "rb") as fh:
            out.append(fh.read().decode("gbk", "replace"))
    return "\n".join(out)


# Answers, says "t" while it talks for talk_s seconds, hangs up and says "d".
def talk_flow(talk_s):
    return f"""Print("w")
WaitRing(1)
Print("t")
Sleep({talk_s})
Hangup()
Print("d")
"""


class Program:
    """HbTelSipRun copied into a fresh folder with flows, prompts and configuration. flows maps
    a file name to its script; lists are the line-list rows ("0-3=flow.hbs")."""

    def __init__(self, bin_dir, work, flow=None, lines="0-3", flows=None, lists=None, sip_port=None, cfg="",
                 sip_extra="", sip_ip="127.0.0.1"):
        self.work = work
        self.sip_ip = sip_ip
        copy_program(bin_dir, work)
        self.sip_port = sip_port or free_udp_port(sip_ip)
        flows = flows or {"flow.hbs": flow}
        lists = lists or [f"{lines}=flow.hbs"]
        self.sip_lines = sip_lines_of(lists)
        # Clear of the SIP port: a line whose media port is taken refuses its calls (503).
        self.rtp_base = rtp_base_for(max(self.sip_lines, default=0) + 1)
        for name, text in flows.items():
            with open(os.path.join(work, name), "w") as f:
                f.write(text)
        with open(os.path.join(work, "HbTelRun.cfg"), "w") as f:
            f.write(f"FORM_TITLE=HbLinesCall{os.getpid()}\nIS_WRITE_LOG=2\nLOAD_DELAY=5\nVIR_LINES_NUM=0\n"
                    + cfg + "".join(row + "\n" for row in lists))
        with open(os.path.join(work, "SipCfg.ini"), "w") as f:
            f.write(f"sipIpAddr={sip_ip}\nsipIpPort={self.sip_port}\nsipTcpPort={self.sip_port}\n"
                    f"rtpBasePort={self.rtp_base}\nSdpAudioList=8,0\n" + (sip_extra or "msrpPort=0\n"))
        self.out = open(os.path.join(work, "out.txt"), "w")
        self.p = subprocess.Popen(["./HbTelSipRun"], cwd=work, stdout=self.out, stderr=subprocess.STDOUT)
        # The program loads its lines one after another (LOAD_DELAY apart, about 60 ms each).
        ready_s = 20 + 0.1 * len(self.sip_lines)
        if not self.wait_offered(ready_s):
            self.stop()
            fail("the program offers calls on SIP lines %s within %g s (their flows reach "
                 "sip_channel_take_calls); log:\n%s" % (span(self.sip_lines), ready_s, self.log_text()[-2000:]))

    def wait_offered(self, timeout=20):
        """Waits until the flow of every SIP line listed runs, so that the stack offers it calls
        (a call before then gets 503). False when one never did (a flow that does not compile)."""
        want = [f"sip_channel_take_calls(callid={n + 1}, 1)" for n in self.sip_lines]
        end = time.monotonic() + timeout
        while time.monotonic() < end and self.p.poll() is None:
            text = self.log_text()
            if all(w in text for w in want):
                return True
            time.sleep(0.1)
        return False

    def log_text(self):
        return log_text(self.work, "*log*.txt")

    def stdout_of(self, line):
        try:
            with open(os.path.join(self.work, f"_stdout{line}.txt"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def wait_output(self, line, text, timeout):
        return wait_until(lambda: text in self.stdout_of(line), timeout)

    def stop(self):
        if self.p.poll() is None:
            self.p.terminate()
            try:
                self.p.wait(40)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        self.out.close()
        return self.p.returncode

    def log_tail(self, n=40):
        out = []
        for f in sorted(glob.glob(os.path.join(self.work, "*log*.txt"))):
            with open(f, "rb") as fh:
                out += [ln.decode("gbk", "replace").rstrip() for ln in fh.readlines()[-n:]]
        return "\n".join(out)


def sip_lines_of(lists):
    """The SIP line numbers (below 1024) that the line-list rows ("0-3=flow.hbs", "5,7=...") name."""
    lines = set()
    for row in lists:
        for part in row.split("=", 1)[0].split(","):
            lo, _, hi = part.strip().partition("-")
            if lo.isdigit():
                lines.update(n for n in range(int(lo), int(hi if hi.isdigit() else lo) + 1) if n < 1024)
    return sorted(lines)


def span(lines):
    """Line numbers written as ranges: "0-3, 7"."""
    out, i = [], 0
    while i < len(lines):
        j = i
        while j + 1 < len(lines) and lines[j + 1] == lines[j] + 1:
            j += 1
        out.append(str(lines[i]) if i == j else f"{lines[i]}-{lines[j]}")
        i = j + 1
    return ", ".join(out)


def finish(rc, work):
    """The program's exit code checked, a skip where a capture could not start (outside CI), the
    work folder removed (kept with KEEP_WORK set)."""
    check(rc == 0, "the program stopped cleanly on SIGTERM")
    capture.skip_if_missing()
    workmod.remove(work)
    print("PASS")
