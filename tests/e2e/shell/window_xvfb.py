#!/usr/bin/env python3
"""The window under Xvfb with a tray host (trayer): 64 SIP lines in two groups, sipp calls talking.
A screenshot shows the grid with the talking lines' cells in blue on yellow; the tray icon is
shown; xdotool right-clicks a talking line's cell and picks "Hangup" from the popup menu, and that
line's flow hangs up at once (the others talk on); after the calls the Operation menu's Reload
makes every flow load again. A second, English run is screenshot too. The screenshots are kept in
a temporary folder whose name is printed.
Full mode: 40 calls talking 20 s, then the English run. CI=true: 8 calls talking 16 s, no English run.

Usage: window_xvfb.py BIN_DIR"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from harness.xvfb import need_x, screenshot, start_x, xdo
from harness.monitor import MonitorClient, lines_talking_for
from harness import need_numpy, Program, check, finish, talk_flow, free_tcp_port, wait_until, log_text
from harness.peers import sipp_counts, start_sipp

need_x("trayer", "sipp")
need_numpy()
bin_dir = sys.argv[1]
ci = os.environ.get("CI") == "true"
calls, talk_s = (8, 16) if ci else (40, 20)
lines = 64
shots = tempfile.mkdtemp(prefix="hbshell_shots_")
procs = []


def find_colour(w, h, pix, rgb, x0=0, y0=0):
    """Pixels of one colour in the picture below/right of (x0, y0): count and a point inside the
    first row that holds at least 20 of them."""
    import numpy as np
    img = np.frombuffer(pix, np.uint8, w * h * 3).reshape(h, w, 3)[y0:, x0:]
    mask = np.all(img == np.array(rgb, np.uint8), axis=2)
    rows = np.nonzero(mask.sum(axis=1) >= 20)[0]
    first = None
    if len(rows):
        xs = np.nonzero(mask[rows[0] + 2 if rows[0] + 2 < mask.shape[0] else rows[0]])[0]
        if len(xs):
            first = (int(xs[len(xs) // 8]) + x0, int(rows[0]) + 2 + y0)
    return int(mask.sum()), first


def program(work, extra, flow):
    with open(os.path.join(work, "FormPos.dat"), "w") as f:
        f.write("WinX = 0\nWinY = 0\nWinWidth = 1500\nWinHeight = 960\n")
        for i, wd in enumerate((70, 90, 100, 60, 40, 60, 60, 60)):
            f.write(f"GridWid{i} = {wd}\n")
    mon_port = free_tcp_port()
    prog = Program(bin_dir, work, flow=flow,
                   lists=extra + ["COL_GROUP_NUM=2", "IS_DISP_TALKTIME=1", "DISP_DELAY=250", "MONITOR_MAX_CONN=2",
                                  f"MONITOR_PORT={mon_port}", f"0-{lines - 1}=flow.hbs"])
    return prog, mon_port


os.environ.pop("QT_QPA_PLATFORM", None)
os.environ["DISPLAY"] = start_x(procs)
procs.append(subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                               "--height", "24", "--SetDockType", "false"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
time.sleep(1)
work = tempfile.mkdtemp(prefix="hbshell_win_")
prog, mon_port = program(work, [], talk_flow(talk_s))
rc = None
try:
    check(wait_until(lambda: all(prog.stdout_of(i).endswith("w") for i in range(lines)), 60),
          f"all {lines} lines wait for a ring")
    check("Tray icon shown." in log_text(work), "the tray icon is shown")
    win = wait_until(lambda: xdo("search", "--name", f"^HbLinesCall{os.getpid()}$"), 10) and \
        xdo("search", "--name", f"^HbLinesCall{os.getpid()}$").split()[0]
    check(bool(win), "the window is on the display")
    sipp = start_sipp(prog, work, calls, 20)
    t_calls = time.monotonic()
    mon = MonitorClient(mon_port)
    check(wait_until(lambda: len(lines_talking_for(mon, 3)) >= calls // 2, 20, 0.3),
          "the calls talk for 3 s (monitor client)")
    png, w, h, pix = screenshot(shots, "zh_talking")
    yellow, cell = find_colour(w, h, pix, (255, 255, 0), 0, 90)
    print(f"screenshot {png}: {yellow} pixels of the talking colour")
    check(yellow > 500 * (calls // 2) and cell is not None, "talking lines are painted blue on yellow")
    tray_green, _ = find_colour(w, h, pix, (0, 128, 0), w - 200, h - 30)
    check(tray_green > 50, f"the tray icon is in the tray host's panel ({tray_green} pixels of its colour)")
    talking_before = lines_talking_for(mon, 0)
    # Hang up the talking line under that yellow cell from the popup menu.
    xdo("mousemove", str(cell[0]), str(cell[1]))
    xdo("click", "1")
    time.sleep(0.3)
    xdo("click", "3")
    time.sleep(0.6)
    xdo("key", "h")
    check(wait_until(lambda: "Hangup from the window: line" in log_text(work), 5), "the popup's Hangup was chosen")
    line = int(re.search(r"Hangup from the window: line (\d+)", log_text(work)).group(1))
    t_hang = time.monotonic()
    check(line in talking_before, f"line {line} was talking")
    check(wait_until(lambda: prog.stdout_of(line).endswith("d") or prog.stdout_of(line).endswith("w"), 5),
          f"line {line}'s flow hung up")
    print(f"line {line} hung up {time.monotonic() - t_hang:.1f} s after the menu pick, "
          f"{time.monotonic() - t_calls:.1f} s after the calls began ({talk_s} s talks)")
    others = [i for i in talking_before if i != line and prog.stdout_of(i).endswith("t")]
    check(len(others) >= len(talking_before) // 2, f"the other lines still talk ({len(others)})")
    time.sleep(1.5)
    png2, w, h, pix = screenshot(shots, "zh_talking_later")
    print(f"screenshot {png2}")
    sipp.wait(talk_s + 60)
    ok, failed = sipp_counts(work)
    print(f"sipp: {ok} completed, {failed} failed")
    check(ok == calls and failed == 0, "every call completed (the hung-up one with the line's BYE)")
    check(wait_until(lambda: all(prog.stdout_of(i).endswith("w") for i in range(lines)), 20), "all lines wait again")
    # Reload from the Operation menu by its keys: Alt+O, then L.
    before = log_text(work).count("Reload requested from the window.")
    xdo("windowfocus", "--sync", win)
    xdo("key", "alt+o")
    time.sleep(0.5)
    xdo("key", "l")
    check(wait_until(lambda: log_text(work).count("Reload requested from the window.") > before, 5),
          "the Operation menu's Reload was chosen")

    def reloaded():
        try:
            with open(os.path.join(work, "RawLog.txt"), "rb") as f:
                return f.read().count(b"LineRunThread: ")
        except OSError:
            return 0
    check(wait_until(lambda: reloaded() >= lines, 30), f"every flow loaded again ({reloaded()} reloads)")
    mon.close()
    rc = prog.stop()
    check(rc == 0, "the Chinese run stopped cleanly")

    if not ci:
        # The English interface.
        work_en = tempfile.mkdtemp(prefix="hbshell_win_en_")
        prog, mon_port = program(work_en, ["LANGUAGE_TYPE=EN"], talk_flow(5))
        rc = None
        check(wait_until(lambda: all(prog.stdout_of(i).endswith("w") for i in range(lines)), 60), "English run: lines wait")
        sipp = start_sipp(prog, work_en, 4, 20, "sipp_en")
        mon = MonitorClient(mon_port)
        check(wait_until(lambda: len(lines_talking_for(mon, 1)) > 0, 15, 0.3), "English talk text")
        check(mon.status.startswith("Connected:"), f"English counts line {mon.status!r}")
        check(mon.grid[(1, 2)][2] in ("Running",) or mon.grid[(1, 2)][2].startswith("Conn"), "English status texts")
        time.sleep(1)
        png3, w, h, pix = screenshot(shots, "en_talking")
        yellow, _ = find_colour(w, h, pix, (255, 255, 0), 0, 90)
        print(f"screenshot {png3}: {yellow} pixels of the talking colour")
        check(yellow > 0, "English run: talking lines painted")
        mon.close()
        sipp.wait(60)
        rc = prog.stop()
        shutil.rmtree(work_en, ignore_errors=True)
finally:
    if rc is None:
        rc = prog.stop()
    for p in reversed(procs):
        p.terminate()
        p.wait(10)
print(f"screenshots kept in {shots}")
finish(rc, work)
