#!/usr/bin/env python3
"""The grid's pop-up item "Open Debug ..." follows IS_DISP_SENTE, under Xvfb with xdotool: the
program runs one SIP line, the grid's cell of line 0 is made current and the pop-up opened with the
keyboard's menu key; six Down keys walk its items (keyboard moves pass over disabled ones: Open,
Reload, Hide status area, Configure, View log, then "Open Debug ..." when it is enabled, else
Hangup) and Return picks the one reached. With IS_DISP_SENTE=1 that opens a debug page on line 0;
with IS_DISP_SENTE=0 the item is disabled, so the walk ends on Hangup and no page opens. xdg-open
is replaced by a recorder, so a wrong pick opens nothing on the desktop.

Usage: debug_switch_xvfb.py BIN_DIR"""
import os
import shutil
import stat
import sys
import tempfile
import time

from harness.xvfb import need_x, start_x, xdo
from harness import Program, check, wait_until, log_text

need_x()
bin_dir = sys.argv[1]
FLOW = 'Print("w")\nWaitRing(1)\nHangup()\n'
OPENED = "Debug page opened: line 0"
HUNG_UP = "Hangup from the window: line 0"

procs = []
fake_bin = tempfile.mkdtemp(prefix="hbshell_opener_")
with open(os.path.join(fake_bin, "xdg-open"), "w") as f:
    f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{fake_bin}/opened.txt"\n')
os.chmod(os.path.join(fake_bin, "xdg-open"), stat.S_IRWXU)
os.environ["PATH"] = fake_bin + os.pathsep + os.environ["PATH"]
os.environ.pop("QT_QPA_PLATFORM", None)
os.environ["DISPLAY"] = start_x(procs)


def key(k, pause=0.15):
    xdo("key", k)
    time.sleep(pause)


def walk_popup(win):
    """Line 0's cell current, the pop-up opened by the menu key, six items down, Return."""
    xdo("windowfocus", "--sync", win)
    key("ctrl+Home")
    key("Menu", 0.6)
    for _ in range(6):
        key("Down")
    key("Return", 0.5)


results = {}
try:
    for switch in (1, 0):
        work = tempfile.mkdtemp(prefix=f"hbshell_dbgsw{switch}_")
        with open(os.path.join(work, "FormPos.dat"), "w") as f:
            f.write("WinX = 0\nWinY = 0\nWinWidth = 1200\nWinHeight = 700\n")
        prog = Program(bin_dir, work, flow=FLOW, lines="0-0", lists=[f"IS_DISP_SENTE={switch}", "0-0=flow.hbs"])
        try:
            check(wait_until(lambda: prog.stdout_of(0).endswith("w"), 30), f"IS_DISP_SENTE={switch}: the line waits")
            title = f"^HbLinesCall{os.getpid()}$"
            check(wait_until(lambda: xdo("search", "--name", title), 10), "the window is on the display")
            win = xdo("search", "--name", title).split()[0]
            walk_popup(win)
            wait_until(lambda: OPENED in log_text(work) or HUNG_UP in log_text(work), 5)
            log = log_text(work)
            results[switch] = ("debug page" if OPENED in log else "") + ("hangup" if HUNG_UP in log else "")
            print(f"IS_DISP_SENTE={switch}: the sixth enabled item of the pop-up gave: {results[switch] or 'nothing'}")
            check(prog.stop() == 0, f"IS_DISP_SENTE={switch}: the program stopped cleanly")
        finally:
            prog.stop()
            if not os.environ.get("KEEP_WORK"):
                shutil.rmtree(work, ignore_errors=True)
    check(results[1] == "debug page", "IS_DISP_SENTE=1: \"Open Debug ...\" is enabled and opens the page")
    check(results[0] == "hangup", "IS_DISP_SENTE=0: \"Open Debug ...\" is disabled (the walk passes over it)")
    check(not os.path.exists(os.path.join(fake_bin, "opened.txt")), "nothing was opened on the desktop")
finally:
    for p in reversed(procs):
        p.terminate()
        p.wait(10)
    shutil.rmtree(fake_bin, ignore_errors=True)
print("PASS")
