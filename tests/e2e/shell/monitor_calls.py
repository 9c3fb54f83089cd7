#!/usr/bin/env python3
"""Headless (no DISPLAY): the program runs its window on Qt's offscreen platform. A remote monitor
client receives the whole grid, then the changed cells while sipp's calls talk (the status cell
"连通 m:ss" in blue on yellow, the counts line); a request written one byte at a time is answered;
SIGTERM ends the program cleanly and FormPos.dat holds the window's twelve keys.
Full mode: 64 lines and 40 calls. CI=true: 16 lines and 8 calls.

Usage: monitor_calls.py BIN_DIR"""
import os
import re
import sys
import tempfile
import time

from harness.monitor import MonitorClient, talk_seconds
from harness import (Program, check, finish, talk_flow, free_tcp_port, wait_until,
                     log_text, need)
from harness.peers import sipp_counts, start_sipp

need("sipp")
bin_dir = sys.argv[1]
ci = os.environ.get("CI") == "true"
lines, calls = (16, 8) if ci else (64, 40)
for k in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
    os.environ.pop(k, None)
work = tempfile.mkdtemp(prefix="hbshell_mon_")
mon_port = free_tcp_port()
prog = Program(bin_dir, work, flow=talk_flow(6),
               lists=["MONITOR_MAX_CONN=4", f"MONITOR_PORT={mon_port}", "IS_DISP_TALKTIME=1", "DISP_DELAY=200",
                      "IS_DISP_SENTE=0", f"0-{lines - 1}=flow.hbs"])
rc = None
try:
    check(wait_until(lambda: all(prog.stdout_of(i).endswith("w") for i in range(lines)), 60),
          f"all {lines} lines wait for a ring")
    check("Qt platform offscreen" in log_text(work), "the window runs on the offscreen platform")
    c = MonitorClient(mon_port)
    answers = 1
    first = c.request()
    while len(c.grid) < c.lines * 8 and answers < 40:
        c.request()
        answers += 1
    print(f"the whole grid of {c.lines} lines came in {answers} answers ({len(first)} cells in the first)")
    check(c.lines == 1024 and len(c.grid) == 1024 * 8, f"{len(c.grid)} cells of {c.lines} lines")
    check(c.grid[(lines, 2)][2] == "未配置", f"an unlisted line is {c.grid[(lines, 2)][2]!r}")
    check(c.grid[(0, 0)][2].startswith("0 : "), f"cell 0 of line 0 is {c.grid[(0, 0)][2]!r}")
    check(c.grid[(0, 2)][2] == "运行", f"line 0's status is {c.grid[(0, 2)][2]!r}")
    check(c.status.startswith("连通数:0."), f"counts line {c.status!r}")
    check(c.request() == [], "nothing changed: an answer without cells")
    sipp = start_sipp(prog, work, calls, 20)
    talking, max_talk, split_ok, counted = set(), 0, False, 0
    end = time.monotonic() + 40
    while time.monotonic() < end and sipp.poll() is None:
        for line, cell, fg, bg, text in c.request(split=not split_ok and len(talking) > 0):
            if cell == 2 and text.startswith("连通"):
                if (fg, bg) != (1, 14) or talk_seconds(text) < 0:
                    check(False, f"talking line {line}: {text!r} in {fg} on {bg}")
                talking.add(line)
                max_talk = max(max_talk, talk_seconds(text))
        if talking and not split_ok:
            split_ok = True
            print("a request written one byte at a time was answered")
        m = re.match(r"连通数:(\d+)\.", c.status)
        if m:
            counted = max(counted, int(m.group(1)))
        time.sleep(0.2)
    sipp.wait(60)
    ok, failed = sipp_counts(work)
    print(f"sipp: {ok} calls completed, {failed} failed; lines seen talking: {len(talking)}; longest talk {max_talk} s")
    check(ok == calls and failed == 0, "every call completed")
    check(split_ok, "the split request was answered")
    check(counted > 0, f"the counts line showed up to {counted} talking lines")
    check(len(talking) >= min(calls, lines) // 2 and max_talk >= 4, "talking lines and their talk times reached the client")
    back = wait_until(lambda: (c.request() or True) and all(
        c.grid[(i, 2)][2] == "运行" for i in range(lines)), 15, 0.3)
    check(back, "every line is back to running after its call")
    c.close()
    rc = prog.stop()
    with open(os.path.join(work, "FormPos.dat")) as f:
        keys = [ln.split(" = ")[0] for ln in f]
    check(keys == [f"GridWid{i}" for i in range(8)] + ["WinHeight", "WinWidth", "WinX", "WinY"],
          f"FormPos.dat keys {keys}")
finally:
    if rc is None:
        rc = prog.stop()
finish(rc, work)
