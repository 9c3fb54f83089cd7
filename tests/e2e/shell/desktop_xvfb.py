#!/usr/bin/env python3
"""What the desktop shows and opens, under Xvfb with xdg-open replaced by a recorder: a flow whose
compile fails has its report errmsg<line>.txt opened; the status area shows the logo beside the
brand, version, maker and support lines; the About box's logo opens the maker's web address; a
second start of the same program shows "程序已经启动！" in a box, and only after that box is closed
does it end (-1) and ask the running copy to show its window. Screenshots are kept in a temporary folder
whose name is printed.

Usage: desktop_xvfb.py BIN_DIR"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

from harness.xvfb import need_x, screenshot, start_x, xdo
from harness import need_numpy, Program, check, finish, wait_until, log_text

need_x()
need_numpy()
bin_dir = sys.argv[1]
LOGO = (0, 102, 153)
BAD = 'Print("up")\nx = 1\nFooBar(1\n'
GOOD = 'Print("w")\nSleep(60000)\n'


class NotOffered(Program):
    """The program without waiting for its lines to take calls (line 0 never compiles)."""

    def wait_offered(self, timeout=20):
        return True


def colour_points(pix, w, h, rgb, box=None):
    import numpy as np
    img = np.frombuffer(pix, np.uint8, w * h * 3).reshape(h, w, 3)
    x0, y0, x1, y1 = box or (0, 0, w, h)
    ys, xs = np.nonzero(np.all(img[y0:y1, x0:x1] == np.array(rgb, np.uint8), axis=2))
    return [(int(x) + x0, int(y) + y0) for x, y in zip(xs, ys)]


def opened():
    try:
        with open(opened_log) as f:
            return [ln.strip() for ln in f if ln.strip()]
    except OSError:
        return []


procs = []
shots = tempfile.mkdtemp(prefix="hbshell_desk_")
fake_bin = tempfile.mkdtemp(prefix="hbshell_opener_")
opened_log = os.path.join(fake_bin, "opened.txt")
with open(os.path.join(fake_bin, "xdg-open"), "w") as f:
    f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{opened_log}"\n')
os.chmod(os.path.join(fake_bin, "xdg-open"), stat.S_IRWXU)
os.environ["PATH"] = fake_bin + os.pathsep + os.environ["PATH"]
os.environ.pop("QT_QPA_PLATFORM", None)
os.environ["DISPLAY"] = start_x(procs)
work = tempfile.mkdtemp(prefix="hbshell_desk_w_")
with open(os.path.join(work, "FormPos.dat"), "w") as f:
    f.write("WinX = 0\nWinY = 0\nWinWidth = 1031\nWinHeight = 573\n")
prog = NotOffered(bin_dir, work, flows={"bad.hbs": BAD, "flow.hbs": GOOD}, lists=["0=bad.hbs", "1=flow.hbs"])
rc = None
second = None
try:
    title = f"^HbLinesCall{os.getpid()}$"
    check(wait_until(lambda: xdo("search", "--name", title), 15), "the window is on the display")
    win = xdo("search", "--name", title).split()[0]
    report = os.path.join(work, "errmsg0.txt")
    check(wait_until(lambda: report in opened(), 20), f"the compile report was opened: {opened()}")
    check("Compile report errmsg0.txt opened on the desktop." in log_text(work), "the log says it was opened")

    # Close the compile notice boxes, then look at the status area.
    for _ in range(5):
        boxes = xdo("search", "--name", "出错了|加载脚本错误").split()
        if not boxes:
            break
        xdo("windowfocus", "--sync", boxes[0])
        xdo("key", "Return")
        time.sleep(0.3)
    xdo("windowfocus", "--sync", win)
    time.sleep(0.5)
    png, w, h, pix = screenshot(shots, "status_area")
    logo = colour_points(pix, w, h, LOGO, (0, 0, 220, 120))
    print(f"screenshot {png}: {len(logo)} logo pixels in the status area")
    check(len(logo) > 300, "the status area shows the logo")

    # Help > About..., then click the About box's logo.
    xdo("key", "alt+h")
    time.sleep(0.4)
    screenshot(shots, "help_menu")
    xdo("key", "Down")
    xdo("key", "Return")
    check(wait_until(lambda: xdo("search", "--name", "^About HbTel$"), 5), "the About box opens")
    time.sleep(0.5)
    png, w, h, pix = screenshot(shots, "about")
    about_logo = colour_points(pix, w, h, LOGO, (0, 130, w, h))
    check(len(about_logo) > 300, f"the About box shows the logo ({png})")
    if about_logo:
        x = sum(p[0] for p in about_logo) // len(about_logo)
        y = sum(p[1] for p in about_logo) // len(about_logo)
        xdo("mousemove", str(x), str(y))
        xdo("click", "1")
    check(wait_until(lambda: "https://www.harbrook.example/" in opened(), 5),
          "a click on the About box's logo opens the maker's web address")
    xdo("key", "Escape")
    check(wait_until(lambda: not xdo("search", "--name", "^About HbTel$"), 5), "the About box closes")

    # A second start in the same folder: a box first, then -1 and the first copy's window shown.
    second = subprocess.Popen(["./HbTelSipRun"], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              env=dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8"))
    box = wait_until(lambda: xdo("search", "--name", "Harbrook自动语音系统平台"), 15)
    check(bool(box), "the second start shows its notice in a box")
    time.sleep(1)
    check(second.poll() is None, "the second start waits while its box is open")
    check("Show requested." not in log_text(work), "the running copy is not asked to show itself yet")
    png, w, h, pix = screenshot(shots, "second_start")
    print(f"screenshot {png}")
    if box:
        b = xdo("search", "--name", "Harbrook自动语音系统平台").split()[0]
        xdo("windowfocus", "--sync", b)
        xdo("key", "Return")
    try:
        out, _ = second.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        second.kill()
        out, _ = second.communicate()
    check(second.returncode == 255, f"the second start ends with -1 (rc {second.returncode})")
    check("程序已经启动！" in out.decode("utf-8", "replace"), "and says so on stderr too")
    check(wait_until(lambda: "Show requested." in log_text(work), 5), "then the running copy shows its window")
    rc = prog.stop()
finally:
    if second and second.poll() is None:
        second.kill()
    if rc is None:
        rc = prog.stop()
    for p in reversed(procs):
        p.terminate()
        p.wait(10)
shutil.rmtree(fake_bin, ignore_errors=True)
print(f"screenshots kept in {shots}")
finish(rc, work)
