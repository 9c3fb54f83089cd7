#!/usr/bin/env python3
"""Socket handles passed between lines, and hbflow running line commands as the program does.
  - line 0 opens a UDP socket and a TCP connection to python peers on 127.0.0.2 and hands both
    handles to line 1 through global shared variables; line 1's datagram and TCP write arrive;
  - once line 0 has closed both, the same handles give -1 on line 1 and nothing more arrives,
    and the TCP peer sees the close;
  - a script of shared variables, messages, "GetSysInfo(" and the voice directory prints the
    same on a line of the program as under hbflow, also when it addresses its own line by
    number.

Usage: shared_handles.py BIN_DIR"""
import os
import socket
import subprocess
import sys
import tempfile
from harness import Program, check, finish


PEER = "127.0.0.2"
bin_dir = os.path.abspath(sys.argv[1])
work = tempfile.mkdtemp(prefix="hblines_handles_")

udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind((PEER, 0))
udp.settimeout(10)
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind((PEER, 0))
listener.listen(1)
listener.settimeout(20)
udp_port, tcp_port = udp.getsockname()[1], listener.getsockname()[1]

opener = f"""u = UdpOpen(0);
h = 0;
r = TcpOpen("{PEER}", {tcp_port}, 5, h);
Print("opened=" + r + ";");
SetShareMem(-1, "u", u);
SetShareMem(-1, "h", h);
d = 0;
while (d == 0)
{{
  Sleep(1);
  GetShareMem(-1, "sent", d);
}}
TcpClose(h);
UdpClose(u);
SetShareMem(-1, "closed", 1);
Print("|");
Sleep(0);
"""

user = f"""u = 0;
h = 0;
while (h == 0)
{{
  Sleep(1);
  GetShareMem(-1, "h", h);
}}
GetShareMem(-1, "u", u);
a = UdpSend(u, "{PEER}", {udp_port}, "abc");
n = 0;
b = TcpWrite(h, "xyz", 0, n);
SetShareMem(-1, "sent", 1);
c = 0;
while (c == 0)
{{
  Sleep(1);
  GetShareMem(-1, "closed", c);
}}
a2 = UdpSend(u, "{PEER}", {udp_port}, "late");
b2 = TcpWrite(h, "late", 0, n);
Print("sent=" + a + "," + b + ";after=" + a2 + "," + b2 + "|");
Sleep(0);
"""

alike = """r = SetShareMem(-1, "k", 5);
v = 0;
g = GetShareMem(-1, "k", v);
Print("share=" + r + "," + g + "," + v + ";");
r = SetShareMem(_lineNo, "own", 6);
g = GetShareMem(_lineNo, "own", v);
Print("own=" + r + "," + g + "," + v + ";");
SetMsgField(0, "hello");
r = SendMsg(_lineNo, 3, 7, 1);
s = 0;
t = 0;
f = 0;
c = 0;
got = 0;
n = RecvMsg(_lineNo, 3, s, t, f, c, got);
Print("msg=" + r + "," + n + "," + s + "," + t + "," + f + "," + c + "," + got + ";");
m = 0;
GetSysInfo(m);
Print("sys=" + m["Version"] + "," + m["CauseId"] + "," + m["IsBlock"] + "," + m["TalkTime"] + "," + m["ExLineConnectedNum"] + "," + m["IsMediaOk"] + "," + m["ChState"] + ";");
SetSndDir("voc", "", "");
d = "";
l = 0;
n = GetCurSndDir(d, l);
Print("dir=" + n + "," + d + "," + l + "|");
Sleep(0);
"""

prog = Program(bin_dir, work, flows={"opener.hbs": opener, "user.hbs": user}, lists=["0=opener.hbs", "1=user.hbs"])
try:
    conn, _ = listener.accept()
    conn.settimeout(10)
    data, src = udp.recvfrom(100)
    print("datagram", data, "from", src)
    check(data == b"abc", "the datagram sent on line 1 through line 0's UDP handle arrived")
    got = b""
    while len(got) < 3:
        piece = conn.recv(100)
        if not piece:
            break
        got += piece
    check(got == b"xyz", "the bytes written on line 1 through line 0's TCP handle arrived")
    check(prog.wait_output(1, "|", 20), "line 1 finished")
    print("line 0:", prog.stdout_of(0), "line 1:", prog.stdout_of(1))
    check(prog.stdout_of(1).startswith("sent=3,3;after=-1,-1|"),
          "line 1 sent 3 bytes each way, and got -1 through the handles line 0 had closed")
    check(conn.recv(100) == b"", "the TCP peer saw line 0's close and nothing after it")
    udp.settimeout(0.5)
    try:
        late = udp.recvfrom(100)[0]
    except socket.timeout:
        late = None
    check(late is None, "no datagram went out through the closed UDP handle")
finally:
    rc = prog.stop()
check(rc == 0, "the program stopped cleanly on SIGTERM")

prog_dir = os.path.join(work, "program")
os.makedirs(prog_dir)
prog = Program(bin_dir, prog_dir, flows={"alike.hbs": alike}, lists=["0=alike.hbs"])
try:
    check(prog.wait_output(0, "|", 20), "the line's flow finished")
    in_program = prog.stdout_of(0).split("|")[0]
finally:
    rc = prog.stop()
tool_dir = os.path.join(work, "tool")
os.makedirs(tool_dir)
with open(os.path.join(tool_dir, "alike.hbs"), "w") as f:
    f.write(alike.replace("Sleep(0);\n", ""))
subprocess.run([os.path.join(bin_dir, "hbflow"), "alike.hbs", "0"], cwd=tool_dir, timeout=30, check=True)
with open(os.path.join(tool_dir, "_stdout0.txt"), encoding="utf-8", errors="replace") as f:
    in_tool = f.read().split("|")[0]
print("program:", in_program)
print("hbflow: ", in_tool)
check(in_program.startswith("share=1,1,5;own=1,1,6;msg=1,1,0,7,hello,1,1;"), "the program ran the line commands")
check(in_tool == in_program, "hbflow prints what the program prints")
finish(rc, work)
