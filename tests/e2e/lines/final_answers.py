#!/usr/bin/env python3
"""Every INVITE gets a final answer: the example service (4 SIP lines running examples/answer.hbs)
gets one call cancelled at once and 8 more at the same time. Checks: every INVITE has its final
answer within 40 s - 200 from a line, 503 when no line is free, 487 for the cancelled one; a
line whose caller cancelled takes the next call; a BYE outside the dialog and a second BYE get
481 and leave the call answerable.

Usage: final_answers.py BIN_DIR"""
import os
import subprocess
import sys
import tempfile
import time
from harness import Program, SipPeer, check, finish, rand_token, need


need("sox")
bin_dir = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
top = os.path.normpath(os.path.join(here, "..", "..", ".."))
work = tempfile.mkdtemp(prefix="hblines_final_")
os.makedirs(os.path.join(work, "prompts"))
os.makedirs(os.path.join(work, "messages"))
subprocess.run(["sox", "-q", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer",
                os.path.join(work, "prompts", "welcome.wav"), "synth", "20", "sine", "500", "vol", "0.3"],
               check=True)
with open(os.path.join(top, "examples", "answer.hbs"), encoding="utf-8") as f:
    answer = f.read()
prog = Program(bin_dir, work, flows={"answer.hbs": answer}, lists=["0-3=answer.hbs"])
target = ("127.0.0.1", prog.sip_port)


class Call:
    """One caller with its own socket; requests written out so that CANCEL can reuse the
    INVITE's branch."""

    def __init__(self, n):
        self.peer = SipPeer("127.0.0.2", target, user=f"caller{n}")
        self.call_id = rand_token() + "@127.0.0.2"
        self.tag = rand_token()
        self.branch = "z9hG4bK" + rand_token()
        self.final = None
        self.sent_at = 0.0

    def send(self, method, branch=None, cseq=1, to_tag=None, body=""):
        p = self.peer
        to = f"<sip:service@{target[0]}:{target[1]}>" + (f";tag={to_tag}" if to_tag else "")
        lines = [f"{method} sip:service@{target[0]}:{target[1]} SIP/2.0",
                 f"Via: SIP/2.0/UDP {p.ip}:{p.port};branch={branch or self.branch};rport",
                 "Max-Forwards: 70", f"From: <sip:{p.user}@{p.ip}:{p.port}>;tag={self.tag}", f"To: {to}",
                 f"Call-ID: {self.call_id}", f"CSeq: {cseq} {method}", f"Contact: <sip:{p.user}@{p.ip}:{p.port}>"]
        if body:
            lines.append("Content-Type: application/sdp")
        lines += [f"Content-Length: {len(body)}", "", body]
        p.send("\r\n".join(lines))

    def invite(self):
        self.sent_at = time.monotonic()
        self.send("INVITE", body=self.peer.sdp(40000 + 2 * len(calls), (8, 101)))

    def wait_final(self, deadline):
        self.final = self.peer.wait(lambda m: m.cseq_method() == "INVITE" and m.code >= 200,
                                    max(0.0, deadline - time.monotonic()))
        return self.final

    def to_tag(self):
        to = self.final.get("to")
        return to.split(";tag=", 1)[1].split(";")[0] if ";tag=" in to else ""

    def answer(self, method, timeout=5):
        return self.peer.wait(lambda m: m.cseq_method() == method and m.code >= 200, timeout)

    def ack_and_bye(self):
        tag = self.to_tag()
        self.send("ACK", branch="z9hG4bK" + rand_token(), to_tag=tag)
        self.send("BYE", branch="z9hG4bK" + rand_token(), cseq=2, to_tag=tag)
        return self.answer("BYE")


calls = []
try:
    check(prog.wait_offered(30), "the four lines wait for calls")
    time.sleep(0.5)
    # One caller cancels at once; eight more call together.
    cancelled = Call(0)
    calls.append(cancelled)
    cancelled.invite()
    # The CANCEL follows the stack's 100 (sent as soon as a channel holds the call) at once, well
    # inside the lines' 250 ms poll.
    trying = cancelled.peer.wait(lambda m: m.cseq_method() == "INVITE" and m.code == 100, 5)
    check(trying is not None, "the INVITE gets 100 Trying")
    cancelled.send("CANCEL", cseq=1)
    for n in range(1, 9):
        c = Call(n)
        calls.append(c)
        c.invite()
    deadline = time.monotonic() + 40
    for c in calls:
        c.wait_final(deadline)
    finals = [c.final.code if c.final else None for c in calls]
    print("final answers:", finals)
    check(all(code is not None for code in finals), "every INVITE has a final answer within 40 s")
    check(finals[0] == 487, f"the cancelled INVITE ends with 487 (got {finals[0]})")
    ok = cancelled.answer("CANCEL")
    check(ok is not None and ok.code == 200, "the CANCEL gets 200")
    cancelled.send("ACK", to_tag=cancelled.to_tag())
    rest = finals[1:]
    check(all(code in (200, 480, 486, 503) for code in rest), "the others get 200, 480, 486 or 503")
    check(rest.count(200) >= 3, f"the free lines take their calls ({rest.count(200)} answered)")
    check(rest.count(200) <= 4, "no more calls answered than there are lines")
    for c in calls[1:]:
        if c.final.code == 200:
            bye = c.ack_and_bye()
            check(bye is not None and bye.code == 200, "an answered call hangs up with BYE")

    # The line whose caller cancelled waits again: its channel is free once the released calls
    # have left their channels, and the next call is answered. A BYE outside its dialog (no To
    # tag) right after the INVITE gets 481; a second BYE after the hang-up too.
    time.sleep(6)
    last = Call(9)
    last.invite()
    time.sleep(0.005)
    last.send("BYE", branch="z9hG4bK" + rand_token(), cseq=2)
    stray = last.answer("BYE")
    check(stray is not None and stray.code == 481, f"a BYE without To tag gets 481 ({stray and stray.code})")
    check(last.wait_final(time.monotonic() + 10) is not None and last.final.code == 200,
          f"the next call is answered ({last.final and last.final.code})")
    calls.append(last)
    bye = last.ack_and_bye()
    check(bye is not None and bye.code == 200, "the call hangs up with BYE")
    last.send("BYE", branch="z9hG4bK" + rand_token(), cseq=3, to_tag=last.to_tag())
    again = last.answer("BYE")
    check(again is not None and again.code == 481, f"a second BYE gets 481 ({again and again.code})")
except SystemExit:
    print(prog.log_tail(60))
    raise
finally:
    for c in calls:
        c.peer.close()
    rc = prog.stop()
finish(rc, work)
