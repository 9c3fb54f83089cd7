"""The callers of the mixed load: sipp scenarios for the kinds of call an answering service meets,
written into a folder, and a run of one sipp per kind side by side at shares of a total rate.

Every scenario accepts a refusal of its INVITE (480, 486, 503 and its ACK) as a regular end, so
a sipp failure means a call that went wrong: an INVITE without a final response, a request
without its answer (45 s at most: sipp's receive time-out), a message nobody expected. The kinds:
  normal        speaks, keys 1 2 # (SIP INFO), hears the reading and the program's BYE
  hangup_prompt hangs up during the welcome prompt
  hangup_record keys 0 #, speaks and hangs up during the recording
  cancel        sends CANCEL right after the 100 Trying (before the flow answers) and expects
                the CANCEL's 200 and the INVITE's 487; a cancelled call answered all the same
                fails as "UnexpectedMessage"
  no_ack        never acknowledges the 200; waits for the program's BYE (or for nothing)
  hold          re-INVITE with a=sendonly, then with a=sendrecv, keys 7 #, waits for the BYE
  double_bye    hangs up with BYE, then sends a second BYE in the ended dialog
  silent        sends audio for a second, then nothing, keys nothing; waits for the BYE
"""
import glob
import os
import subprocess
import time
from harness import free_udp_port


KINDS = ("normal", "hangup_prompt", "hangup_record", "cancel", "no_ack", "hold", "double_bye", "silent")
REFUSALS = (480, 486, 503)

_SDP = """v=0
o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio [rtpstream_audio_port] RTP/AVP 8 101
a=rtpmap:8 PCMA/8000
a=rtpmap:101 telephone-event/8000
a=fmtp:101 0-15
"""


class Scenario:
    """Scenario elements in order; index() is the position sipp gives the next message (labels
    are not messages), for [branch-N] of a CANCEL."""

    def __init__(self, name):
        self.name = name
        self.items = []
        self.count = 0

    def add(self, xml, message=True):
        self.items.append(xml)
        self.count += 1 if message else 0

    def label(self, name):
        self.add(f'<label id="{name}"/>', message=False)

    def send(self, text, attrs=""):
        self.add(f"<send {attrs}><![CDATA[\n{text.strip()}\n]]></send>")

    def recv(self, attrs):
        self.add(f"<recv {attrs}/>")

    def pause(self, ms):
        self.add(f'<pause milliseconds="{ms}"/>')

    def goto(self, label):
        self.add(f'<nop next="{label}"/>')

    def rtp(self, what):
        self.add(f'<nop><action><exec rtp_stream="{what}"/></action></nop>')

    def xml(self):
        return ('<?xml version="1.0" encoding="ISO-8859-1" ?>\n'
                f'<scenario name="{self.name}">\n' + "\n".join(self.items) + "\n</scenario>\n")


def request(method, cseq, body="", extra="", dialog=True):
    to = "To: <sip:line@[remote_ip]:[remote_port]>" + ("[peer_tag_param]" if dialog else "")
    uri = "[next_url]" if dialog else "sip:line@[remote_ip]:[remote_port]"
    head = [f"{method} {uri} SIP/2.0", "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]",
            "From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]", to,
            "Call-ID: [call_id]", f"CSeq: {cseq} {method}", "Contact: <sip:sipp@[local_ip]:[local_port]>",
            "Max-Forwards: 70"] + ([extra] if extra else [])
    if body:
        return "\n".join(head) + "\nContent-Length: [len]\n\n" + body
    return "\n".join(head) + "\nContent-Length: 0\n"


def ok_to_last():
    return ("SIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
            "Contact: <sip:sipp@[local_ip]:[local_port]>\nContent-Length: 0\n")


def invite_and_answer(s, refused="refused", ack=True):
    """INVITE, a refusal to the label refused, or the 200 and (unless ack is off) its ACK."""
    s.send(request("INVITE", 1, _SDP, "Content-Type: application/sdp", dialog=False),
           'retrans="500"')
    s.recv('response="100" optional="true"')
    s.recv('response="180" optional="true"')
    for code in REFUSALS:
        s.recv(f'response="{code}" optional="true" next="{refused}"')
    s.recv('response="200" rrs="true" timeout="40000"')
    if ack:
        s.send(request("ACK", 1))


def info(s, cseq, digit):
    s.send(request("INFO", cseq, f"Signal={digit}\nDuration=160\n", "Content-Type: application/dtmf-relay"),
           'retrans="500"')
    s.recv('response="200"')


def _wait_bye(s, ms=70000, required=True):
    s.recv(f'request="BYE" timeout="{ms}"' + ("" if required else ' ontimeout="end"'))
    s.send(ok_to_last())


def hang_up(s, cseq):
    s.send(request("BYE", cseq), 'retrans="500"')
    s.recv('response="200"')


def refused_end(s):
    """The ACK of a final answer above 299 (the INVITE's Request-URI and branch, the answer's
    To tag) and the common end."""
    s.goto("end")
    s.label("refused")
    ack = request("ACK", 1, dialog=False).replace("To: <sip:line@[remote_ip]:[remote_port]>",
                                                   "To: <sip:line@[remote_ip]:[remote_port]>[peer_tag_param]")
    s.send(ack.replace("[branch]", f"[branch-{s.count}]"))
    s.label("end")
    s.pause(10)


# How long a caller talks before it hangs up itself where the example service would hang up
# (the reference runs against a callee that never does).
REFERENCE_TALK_MS = {"normal": 9000, "hold": 9000, "silent": 20000, "no_ack": 20000}
# Kinds a plain answering callee (sipp -sn uas) can serve: it takes no CANCEL, re-INVITE or
# request outside its call.
REFERENCE_KINDS = ("normal", "hangup_prompt", "hangup_record", "no_ack", "silent")


def build(kind, voice, callee_bye=True):
    """The scenario of a kind; without callee_bye the caller hangs up itself where it would
    wait for the callee's BYE."""
    s = Scenario(kind)

    def wait_bye(s, ms=70000, required=True):
        if callee_bye:
            _wait_bye(s, ms, required)
        elif kind != "no_ack":
            s.pause(REFERENCE_TALK_MS[kind])
            hang_up(s, 9)
        else:
            s.pause(REFERENCE_TALK_MS[kind])

    play = f"{voice},-1,8"
    if kind == "cancel":
        s.send(request("INVITE", 1, _SDP, "Content-Type: application/sdp", dialog=False), 'retrans="500"')
        # A refusal may come at once, without a 100 Trying.
        for code in REFUSALS:
            s.recv(f'response="{code}" optional="true" next="refused"')
        s.recv('response="100" timeout="30000"')
        s.send(request("CANCEL", 1, dialog=False).replace("[branch]", f"[branch-{s.count}]"), 'retrans="500"')
        # The CANCEL's 200, then the INVITE's 487; a 200 to the INVITE instead (the cancelled
        # call answered) is an unexpected message.
        s.recv('response="180" optional="true"')
        s.recv('response="200" timeout="30000"')
        s.recv('response="180" optional="true"')
        for code in REFUSALS:
            s.recv(f'response="{code}" optional="true" next="refused"')
        s.recv('response="487" timeout="30000"')
        s.goto("refused")
        refused_end(s)
        return s
    if kind == "no_ack":
        invite_and_answer(s, ack=False)
        wait_bye(s, 70000, required=False)
        refused_end(s)
        return s
    invite_and_answer(s)
    if kind != "silent":
        s.rtp(play)
    if kind == "normal":
        s.pause(2500)
        for i, d in enumerate("12#"):
            info(s, 2 + i, d)
        wait_bye(s)
    elif kind == "hangup_prompt":
        s.pause(2000)
        hang_up(s, 2)
    elif kind == "hangup_record":
        s.pause(1500)
        info(s, 2, "0")
        info(s, 3, "#")
        s.pause(9000)
        hang_up(s, 4)
    elif kind == "hold":
        s.pause(1000)
        for cseq, mode in ((2, "sendonly"), (3, "sendrecv")):
            s.send(request("INVITE", cseq, _SDP + f"a={mode}\n", "Content-Type: application/sdp"),
                   'retrans="500"')
            s.recv('response="100" optional="true"')
            s.recv('response="200" timeout="30000"')
            s.send(request("ACK", cseq))
            s.pause(1500)
        info(s, 4, "7")
        info(s, 5, "#")
        wait_bye(s)
    elif kind == "double_bye":
        s.pause(2500)
        hang_up(s, 2)
        s.send(request("BYE", 3), 'retrans="500"')
        s.recv('response="481" optional="true" next="end"')
        s.recv('response="200"')
    elif kind == "silent":
        s.rtp(play)
        s.pause(1000)
        s.rtp("pause")
        wait_bye(s)
    refused_end(s)
    return s


def write_scenarios(folder, callee_bye=True):
    """The scenarios and the caller's voice (an A-law WAV that sipp streams) in folder."""
    voice = os.path.join(folder, "voice.wav")
    subprocess.run(["sox", "-q", "-n", "-r", "8000", "-c", "1", "-e", "a-law", "-b", "8", voice,
                    "synth", "2", "sine", "300-900", "vol", "0.4"], check=True)
    paths = {}
    for kind in KINDS:
        paths[kind] = os.path.join(folder, kind + ".xml")
        with open(paths[kind], "w") as f:
            f.write(build(kind, voice, callee_bye).xml())
    return paths


class Mix:
    """One sipp per kind, started together at shares of the total rate for a time; the stats
    are read when they have ended. weights: kind -> share (all equal by default)."""

    def __init__(self, folder, target, rate, seconds, weights=None, ip="127.0.0.2", rtp_base=24000, tag="mix",
                 callee_bye=True):
        self.folder = folder
        self.paths = write_scenarios(folder, callee_bye)
        weights = weights or {k: 1 for k in KINDS}
        total = sum(weights.values())
        self.procs = {}
        self.files = {}
        for i, (kind, w) in enumerate(weights.items()):
            r = rate * w / total
            calls = max(1, int(r * seconds))
            stat = os.path.join(folder, f"{tag}_{kind}.csv")
            # Each sipp binds its media port and the one two above at its start, and fails if
            # either is taken: the kinds' ports lie 1000 apart from rtp_base, below the kernel's
            # range for port-0 binds, from which the sipps' and the program's SIP ports come.
            lo = rtp_base + i * 1000
            sub = os.path.join(folder, f"{tag}_{kind}")
            os.makedirs(sub, exist_ok=True)
            cmd = ["sipp", "-sf", self.paths[kind], "-i", ip, "-p", str(free_udp_port(ip)), "-r", f"{r:.3f}",
                   "-m", str(calls), "-l", "2000", "-timeout", f"{seconds + 180}s", "-recv_timeout", "45000",
                   "-mi", ip, "-mp", str(lo),
                   "-trace_stat", "-stf", stat, "-fd", "5", "-trace_counts", "-trace_err",
                   "-error_file", os.path.join(sub, "errors.log"), "-nostdin", target]
            self.files[kind] = (stat, sub)
            self.procs[kind] = subprocess.Popen(cmd, cwd=sub, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL)

    def wait(self, timeout):
        """Until every sipp has ended, at most timeout seconds in all; then the rest are ended
        (their statistics are dumped every 5 s, so the last dump stands)."""
        deadline = time.monotonic() + timeout
        for p in self.procs.values():
            try:
                p.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                pass
        self.stop()

    def stop(self):
        for p in self.procs.values():
            if p.poll() is None:
                p.terminate()
        for p in self.procs.values():
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def results(self):
        """kind -> dict: ok, failed, the failure columns that are not 0, and refused (code -> count)."""
        out = {}
        for kind, (stat, sub) in self.files.items():
            r = {"ok": -1, "failed": -1, "reasons": {}, "refused": {}, "calls": 0}
            try:
                with open(stat) as f:
                    rows = [ln.strip().split(";") for ln in f if ln.strip()]
                head, last = rows[0], rows[-1]
                col = {h: i for i, h in enumerate(head)}
                r["ok"] = int(last[col["SuccessfulCall(C)"]])
                r["failed"] = int(last[col["FailedCall(C)"]])
                r["calls"] = int(last[col["TotalCallCreated"]])
                for h, i in col.items():
                    if h.startswith("Failed") and h.endswith("(C)") and h != "FailedCall(C)" and last[i] not in ("0", ""):
                        r["reasons"][h[6:-3]] = int(last[i])
            except (OSError, IndexError, KeyError, ValueError):
                pass
            counts = glob.glob(os.path.join(sub, "*_counts.csv"))
            r["refused"] = refusals(counts[0]) if counts else {}
            out[kind] = r
        return out


def refusals(counts_file):
    """code -> how many INVITE refusals the scenario received, from sipp's -trace_counts file
    (its columns name each element, e.g. "7_486_Recv")."""
    got = {}
    try:
        with open(counts_file) as f:
            rows = [ln.strip().split(";") for ln in f if ln.strip()]
        head, last = rows[0], rows[-1]
        for i, h in enumerate(head):
            parts = h.split("_")
            if len(parts) == 3 and parts[2] == "Recv" and parts[1].isdigit() and int(parts[1]) in REFUSALS + (487,):
                got[int(parts[1])] = got.get(int(parts[1]), 0) + int(last[i] or 0)
    except (OSError, IndexError, ValueError):
        pass
    return got
