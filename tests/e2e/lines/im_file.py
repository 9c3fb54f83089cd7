#!/usr/bin/env python3
"""Instant messages and a file over MSRP from a flow on the program's line 0.

sipsak on 127.0.0.2 sends the line a MESSAGE, which the flow reads (ImRead); the flow sends one
to a UDP peer on 127.0.0.2 (ImSend without an account), which answers 200; ImSend by a caller id
whose account did not register gives -2. Then the flow offers a file over MSRP (ImFileSend),
carries the SDP offer in a MESSAGE to the program's own SIP port, takes it back with ImRecv,
accepts it (ImFileRecv), answers the MESSAGE with the SDP answer, reads the answer from the 200
and hands it to the sending session (ImFileProcAnswer): the received file equals the sent one
(10 MB; 4 MB with CI=true).

Usage: im_file.py BIN_DIR"""
import filecmp
import os
import socket
import subprocess
import sys
import tempfile
import threading
from harness import finish, Program, check, free_udp_port, sipsak_message, need


need("sipsak")
bin_dir = sys.argv[1]
ci = os.environ.get("CI") == "true"
work = tempfile.mkdtemp(prefix="hblines_im_")
size = (4 if ci else 10) * 1024 * 1024
with open(os.path.join(work, "big.bin"), "wb") as f:
    f.write(os.urandom(size))
os.makedirs(os.path.join(work, "recv"))

# The stack's answer to the flow's own MESSAGE waits in the queue too: ImRead answers and drops it
# and the flow reads on until sipsak's message comes.
# The UDP peer that receives the flow's MESSAGE and answers 200.
peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
peer.bind(("127.0.0.2", 0))
peer.settimeout(0.5)
peer_port = peer.getsockname()[1]
got = []
stop = threading.Event()


def serve():
    while not stop.is_set():
        try:
            data, src = peer.recvfrom(65536)
        except socket.timeout:
            continue
        text = data.decode("utf-8", "replace")
        if not text.startswith("MESSAGE "):
            continue
        got.append(text)
        head = text.split("\r\n\r\n", 1)[0].split("\r\n")
        keep = [h for h in head[1:] if h.split(":", 1)[0].lower() in ("via", "from", "to", "call-id", "cseq")]
        peer.sendto(("SIP/2.0 200 OK\r\n" + "\r\n".join(keep) + "\r\nContent-Length: 0\r\n\r\n").encode(), src)


rx = threading.Thread(target=serve, daemon=True)
rx.start()

sip_port = free_udp_port("127.0.0.1")
me = f"sip:line@127.0.0.1:{sip_port}"
flow = f"""m = ""
h = 0
k = 0
function WaitFor(want)
{{
    m = ""
    k = 0
    while (m != want && k < 200)
    {{
        ImRecv(m, h)
        Sleep(0.05)
        k = k + 1
    }}
    return(h)
}}
SetCallerId("7000")
r = ImSend("sip:peer@127.0.0.2:{peer_port}", "text/plain", "hello from the line")
Print("send=" + r + ";")
f = ""
t = ""
c = ""
b = ""
k = 0
n = 0
while (n < 1 && k < 400)
{{
    n = ImRead(f, t, c, b)
    Sleep(0.05)
    k = k + 1
}}
Print("read=" + n + "|" + b + ";")
SetCallerId("8001")
r = ImSend("sip:peer@127.0.0.2:{peer_port}", "text/plain", "never")
Print("noacc=" + r + ";")
name = ""
ss = 0
tid = ""
sz = 0
offer = ""
s = ImFileSend("big.bin", name, ss, tid, sz, offer)
Print("offer=" + s + "|" + sz + ";")
cid = ""
q = ImMakeReq("MESSAGE", "", "{me}", "{me}", "", "", "application/sdp", offer, cid)
WaitFor("MESSAGE")
o = ImMsgGetField(h, "", "")
rs = 0
path = ""
rn = ""
rt = ""
rz = 0
ans = ""
v = ImFileRecv(1, o, 0, rs, path, rn, rt, rz, ans)
Print("recv=" + v + "|" + rn + ";")
ImMakeAns(h, 200, "OK", "", "application/sdp", ans)
ImMsgFree(h)
WaitFor("200")
a = ImMsgGetField(h, "", "")
ImMsgFree(h)
p = ImFileProcAnswer(a)
Print("answer=" + p + ";")
st = 1
d = 0
z = 0
k = 0
while ((st == 0 || st == 1) && k < 1200)
{{
    st = ImFileCheck(rs, d, z)
    Sleep(0.05)
    k = k + 1
}}
e = ImFileCheck(s, d, z)
ImFileEnd(s)
ImFileEnd(rs)
Print("file=" + st + "|" + e + "|" + d + "|" + path + "|")
Sleep(600)
"""
extra = (f"msrpPort=0\nmsrpLocalPath={os.path.join(work, 'recv')}\n"
         "reg1 = 1, 8001, Pw8001, 127.0.0.1, 9\n")
prog = Program(bin_dir, work, flow=flow, lines="0", sip_port=sip_port, sip_extra=extra)
try:
    check(prog.wait_output(0, "send=", 20), "the flow sent its message")
    check(sipsak_message(work, sip_port, "hello from sipsak"), "sipsak got a final answer")
    check(prog.wait_output(0, "file=", 120), "the flow finished: " + prog.stdout_of(0))
    out = prog.stdout_of(0)
    print(out)
    check(int(out.split("send=", 1)[1].split(";")[0]) >= 0, "ImSend succeeded")
    check(got and "hello from the line" in got[0], "the peer got the flow's message")
    check("|hello from sipsak;" in out and "read=0" not in out, "the flow read sipsak's message")
    check("noacc=-2;" in out, "ImSend by an unregistered account gives -2")
    check("answer=0;" in out, "the sending session took the answer")
    fields = out.split("file=", 1)[1].split("|")
    check(fields[0] == "2", f"the reception ended done (state {fields[0]})")
    check(int(fields[2]) == size, f"{fields[2]} of {size} bytes")
    check(filecmp.cmp(os.path.join(work, "big.bin"), fields[3], shallow=False), "the received file is identical")
    print(f"ok: {size} bytes over MSRP, identical")
except SystemExit:
    print(prog.log_tail())
    stop.set()
    prog.stop()
    raise
stop.set()
finish(prog.stop(), work)
