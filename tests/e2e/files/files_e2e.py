#!/usr/bin/env python3
"""Runs hbflow with flows that use the file, text-file, process, plug-in and page-converter
commands, and checks what they leave on disk, in /proc and in what they print.

usage: files_e2e.py HBFLOW EXEC_HELPER PLUGIN FIXTURES
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from harness import wait_until

HBFLOW, HELPER, PLUGIN, FIXTURES = sys.argv[1:5]
PAGES = os.path.join(FIXTURES, "pages")
failures = []


def check(name, ok, detail=""):
    print("%s %s%s" % ("ok  " if ok else "FAIL", name, (": " + str(detail)) if detail and not ok else ""))
    if not ok:
        failures.append(name)


def scratch():
    return tempfile.mkdtemp(prefix="hbfiles.")


def put(d, name, data):
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def get(d, name):
    p = os.path.join(d, name)
    if not os.path.exists(p):
        return None
    with open(p, "rb") as f:
        return f.read()


def script(d, text, name="t.hbs"):
    put(d, name, text.encode("gbk"))


def printed(d):
    out = get(d, "_stdout0.txt")
    return out.decode("gbk") if out is not None else None


def proc_state(pid):
    """'gone', 'zombie' or 'alive'."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return "zombie" if f.read().rsplit(")", 1)[1].split()[0] == "Z" else "alive"
    except FileNotFoundError:
        return "gone"


def pid_in(d, name):
    data = get(d, name)
    return int(data) if data and data.endswith(b"\n") else None


def run_flow(d, timeout=60):
    r = subprocess.run([HBFLOW, "t.hbs", "7"], cwd=d, timeout=timeout, capture_output=True)
    out = get(d, "_stdout7.txt")
    return r.returncode, out.decode("gbk") if out is not None else None, r.stderr.decode(errors="replace")


PROCESSES = r"""
c = -5;
r = Exec("HELPER exit 3", 10, c);
Print("" + r + ":" + c + ",");
r = Exec("HELPER exit 0", 10, c);
Print("" + r + ":" + c + ",");
k = 1;
r = Exec("HELPER sleep 30 pid1.txt", 1, k);
Print("" + r + ",");
k = 0;
r = Exec("HELPER sleep 30 pid2.txt", 1, k);
Print("" + r + ",");
h = 0;
FileOpen("held.txt", "w", h);
r = Exec("HELPER sleep 30 pid3.txt", 0, k);
Print("" + r + ",");
c = -5;
r = Exec("\"sub dir\\程序 x\" args out.txt \"名字 a.txt\"", 10, c);
Print("" + r + ":" + c + ",");
r = Exec("no-such-program-here", 5, c);
Print("" + r + ";");
size = 0;
t = "";
r = -2;
while (r != 0)
{
    Sleep(0.05);
    r = FileLenTime("go.txt", size, t);
}
"""


def processes():
    d = scratch()
    p = None
    try:
        os.mkdir(os.path.join(d, "sub dir"))
        shutil.copy(HELPER, os.path.join(d, "sub dir", "程序 x"))
        script(d, PROCESSES.replace("HELPER", HELPER))
        p = subprocess.Popen([HBFLOW, "t.hbs"], cwd=d)
        ok = wait_until(lambda: (printed(d) or "").endswith(";") and pid_in(d, "pid3.txt"), 30)
        check("exec results: exit codes, killed, left running, not waited, GBK name, not started",
              ok and printed(d) == "0:3,0:0,1,2,2,0:0,-1;", printed(d))
        pid1, pid2, pid3 = pid_in(d, "pid1.txt"), pid_in(d, "pid2.txt"), pid_in(d, "pid3.txt")
        check("a sleeper past the time-out is killed and reaped", pid1 and proc_state(pid1) == "gone",
              pid1 and proc_state(pid1))
        held = [os.readlink("/proc/%d/fd/%s" % (p.pid, fd)) for fd in os.listdir("/proc/%d/fd" % p.pid)]
        fds = {}
        if pid3:
            for fd in os.listdir("/proc/%d/fd" % pid3):
                fds[fd] = os.readlink("/proc/%d/fd/%s" % (pid3, fd))
        check("the child holds no descriptor of the program (%d held by hbflow)" % len(held),
              any(h.endswith("held.txt") for h in held) and
              fds == {"0": "/dev/null", "1": "/dev/null", "2": "/dev/null"}, fds)
        for pid in (pid2, pid3):
            if pid:
                os.kill(pid, signal.SIGKILL)
        check("children not waited for are reaped once they end",
              wait_until(lambda: proc_state(pid2) == "gone" and proc_state(pid3) == "gone", 5),
              (proc_state(pid2), proc_state(pid3)))
        want = b"sub dir\\\xb3\xcc\xd0\xf2 x\nargs\nout.txt\n\xc3\xfb\xd7\xd6 a.txt\n"
        check("a program name and an argument with blanks and GBK bytes pass unchanged",
              get(d, "out.txt") == want, get(d, "out.txt"))
        put(d, "go.txt", b"")
        check("the flow ends", p.wait(timeout=10) == 0)
    finally:
        if p and p.poll() is None:
            p.kill()
        shutil.rmtree(d)


STOPPED = r"""
k = 1;
r = Exec("HELPER sleep 30 pid4.txt", 60, k);
Print("after");
OnSysQuit();
Print("Q" + r);
"""


def stop_during_wait():
    d = scratch()
    p = None
    try:
        script(d, STOPPED.replace("HELPER", HELPER))
        p = subprocess.Popen([HBFLOW, "t.hbs"], cwd=d)
        wait_until(lambda: pid_in(d, "pid4.txt"), 20)
        pid4 = pid_in(d, "pid4.txt")
        t0 = time.time()
        p.send_signal(signal.SIGTERM)
        rc = p.wait(timeout=10)
        took = time.time() - t0
        check("a system quit ends the wait at once with -10 (%.2f s)" % took,
              rc == 0 and took < 2 and printed(d) == "Q-10", (rc, took, printed(d)))
        check("the program waited for is killed when the kill flag says so", pid4 and proc_state(pid4) == "gone")
    finally:
        if p and p.poll() is None:
            p.kill()
        shutil.rmtree(d)


def plugins():
    d = scratch()
    try:
        shutil.copy(PLUGIN, os.path.join(d, "ExamplePlugIn.so"))
        for j in range(50):
            shutil.copy(PLUGIN, os.path.join(d, "p%d.so" % j))
        shutil.copy(os.path.join(FIXTURES, "plugin_calls.hbs"), os.path.join(d, "t.hbs"))
        with open(os.path.join(FIXTURES, "plugin_calls.out"), "rb") as f:
            want = f.read().decode("gbk")
        rc, out, err = run_flow(d)
        check("plug-in calls with every argument kind, values back, negative codes",
              rc == 0 and out == want, (rc, out, err))
    finally:
        shutil.rmtree(d)


TEXTS = r"""
h = 0;
s = "";
m = 0;
FileOpen("crlf.txt", "r", h);
n = FileRead(h, 100, s);
Print("" + n + "[" + s + "];");
FileSeek(h, 4);
n = FileReadLine(h, s);
Print("" + n + "[" + s + "];");
FileClose(h);
FileOpen("crlf.txt", "rb", h);
n = FileRead(h, 0, s);
Print("" + n + ";");
FileClose(h);
FileOpen("out.txt", "w", h);
FileWrite(h, "x\ny");
FileWrite(h, 42);
FileClose(h);
FileOpen("out.txt", "a", h);
FileSeek(h, 0);
FileWrite(h, "z");
FileClose(h);
FileOpen("crlf.txt", "r+", h);
n = FileReadLines(h, m);
Print("" + n + m[2] + ",");
n = FileWrite(h, "lost");
Print("" + n + ",");
n = FileWrite(h, "END");
Print("" + n + ";");
FileCloseAll();
TextFileAppend("shared.log", "one", 1);
TextFileAppend("shared.log", 5, 3);
TextFileAppend("shared.log", "raw", 0);
n = TextFileClose("shared.log");
Print("" + n + ",");
n = TextFileClose("shared.log");
Print("" + n);
"""


def text_files():
    d = scratch()
    try:
        put(d, "crlf.txt", b"a1\r\nb2\r\nc3")
        script(d, TEXTS)
        rc, out, err = run_flow(d)
        check("text mode reads CR LF as LF, seeks, reads lines; binary keeps CR",
              rc == 0 and out == "8[a1\nb2\nc3];2[b2];10;3c3,-1,0;0,-1", (rc, out, err))
        check("writes: CR LF in text mode, numbers as text, append mode at the end",
              get(d, "out.txt") == b"x\r\ny42z", get(d, "out.txt"))
        check("a write after the end is lost and reported, the next one lands",
              get(d, "crlf.txt") == b"a1\r\nb2\r\nc3END", get(d, "crlf.txt"))
        log = (get(d, "shared.log") or b"").decode()
        check("append lines: plain, time and line number, no line end",
              re.fullmatch(r"one\r\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[7\]: 5\r\nraw", log) is not None, log)
    finally:
        shutil.rmtree(d)


FILES = r"""
r = FileCopy("数据 1.txt", "备份.TXT");
Print("" + r + ",");
size = 0;
t = "";
r = FileLenTime("备份.txt", size, t);
Print("" + r + "," + size + "," + t + ";");
names = 0;
sizes = 0;
times = 0;
n = GetFileList("*.TXT", names, sizes, times);
Print("" + n + ":" + names[0] + "|" + names[1] + "|" + names[2] + "|" + sizes[2] + ";");
r = FileMove("数据 1.txt", "sub\\moved.txt");
Print("" + r + ",");
r = FileMove("数据 1.txt", 0);
Print("" + r + ",");
r = FileMove("nodir\\x.txt", 0);
Print("" + r + ";");
"""


def file_commands():
    d = scratch()
    try:
        put(d, "数据 1.txt", b"0123456789")
        os.utime(os.path.join(d, "数据 1.txt"), (1700000001, 1700000001))
        os.mkdir(os.path.join(d, "sub"))
        script(d, FILES)
        rc, out, err = run_flow(d)
        t = time.strftime("%Y%m%d %H:%M:%S", time.localtime(1700000000))
        check("copy, length and time (even second, source time kept), list in GBK, moves, delete codes",
              rc == 0 and out == "0,0,10,%s;3:_stdout7.txt|备份.TXT|数据 1.txt|10;0,2,3;" % t, (rc, out, err))
        check("the moved file is in place", get(d, "sub/moved.txt") == b"0123456789")
    finally:
        shutil.rmtree(d)


PIECES = {
    "plain": ["<html><body>Hello</body></html>\n"],
    "loop": ["<ul>\n", "<li>", "</ul>\n"],
    "strings": ["", "tail"],
    "unclosed": ["<p>top</p>"],
    "only": ["", ""],
    "gbk": ["<p>中文</p>\n", "\n"],
}

CONVERT = r"""
m = 0;
r = PlsToHbs("page.pls", "page.hbs", m);
Print("" + r + ":" + m[0] + "|" + m[1] + "|" + m[2]);
"""


def page_converter():
    for name in sorted(PIECES):
        d = scratch()
        try:
            shutil.copy(os.path.join(PAGES, name + ".pls"), os.path.join(d, "page.pls"))
            script(d, CONVERT)
            rc, out, err = run_flow(d)
            pieces = PIECES[name] + ["", ""]
            want = "0:" + "|".join(pieces[:3])
            with open(os.path.join(PAGES, name + ".hbs"), "rb") as f:
                expected = f.read()
            check("page %s converts to the expected script and pieces" % name,
                  rc == 0 and out == want and get(d, "page.hbs") == expected, (rc, out, get(d, "page.hbs")))
            r = subprocess.run([HBFLOW, "--dump-links", "page.hbs", "3"], cwd=d, capture_output=True, timeout=30)
            report = get(d, "errmsg3.txt")
            check("page %s's script compiles" % name, r.returncode == 0 and report is None,
                  report.decode("gbk") if report else r.returncode)
        finally:
            shutil.rmtree(d)


for section in (processes, stop_during_wait, plugins, text_files, file_commands, page_converter):
    try:
        section()
    except Exception as e:  # a section that broke counts as failed, the others still run
        check(section.__name__, False, repr(e))

print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
