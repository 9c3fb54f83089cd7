"""A small SIP user agent for the line tests: calls the program (INVITE with a PCMA offer, ACK,
INFO digits, BYE), answers its calls, and answers its in-dialog requests. UDP on a 127.0.0.x
address; RTP through m2lib's Peer. Only what the tests need, written from RFC 3261."""
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

try:
    import numpy  # noqa: F401  (the tests measure with it)
except ImportError:
    # The system interpreter may have numpy where the first one on PATH has not.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != "/usr/bin/python3" \
            and not os.environ.get("HB_LINES_REEXEC"):
        os.environ["HB_LINES_REEXEC"] = "1"
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    print("SKIP: python3 without numpy")
    sys.exit(77)

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "media", "audio"))
import m2lib  # noqa: E402,F401  (RTP peer, G.711, WAV reading)
from m2lib import check, fail  # noqa: E402,F401


def rand_token():
    return "%x" % random.getrandbits(48)


class SipMsg:
    def __init__(self, text):
        head, _, self.body = text.partition("\r\n\r\n")
        lines = head.split("\r\n")
        self.first = lines[0]
        self.headers = []
        for ln in lines[1:]:
            if ":" in ln:
                k, v = ln.split(":", 1)
                self.headers.append((k.strip().lower(), v.strip()))
        parts = self.first.split(" ", 2)
        self.is_request = not self.first.startswith("SIP/2.0")
        self.method = parts[0] if self.is_request else None
        self.code = int(parts[1]) if not self.is_request else 0

    def get(self, name):
        name = name.lower()
        for k, v in self.headers:
            if k == name:
                return v
        return ""

    def all(self, name):
        return [v for k, v in self.headers if k == name.lower()]

    def cseq_method(self):
        return self.get("cseq").split()[-1]


class SipPeer:
    """A user agent on ip:port talking to the program at target (ip, port)."""

    def __init__(self, ip, target, user="peer"):
        self.ip = ip
        self.user = user
        self.target = target
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((ip, 0))
        self.port = self.sock.getsockname()[1]
        self.sock.settimeout(0.05)
        self.inbox = []
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.rx = threading.Thread(target=self._recv, daemon=True)
        self.rx.start()
        self.cseq = 1
        self.call_id = None
        self.from_tag = None
        self.to_hdr = None
        self.remote_target = None
        self.sdp_answer = ""
        self.auto_answer = None  # callable(msg) -> (code, sdp) for incoming INVITEs
        self.byes = 0

    # ---- transport ----
    def _recv(self):
        while not self.stop.is_set():
            try:
                data, src = self.sock.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            msg = SipMsg(data.decode("utf-8", "replace"))
            if msg.is_request:
                self._serve(msg, src)
            else:
                with self.lock:
                    self.inbox.append(msg)

    def send(self, text, dest=None):
        self.sock.sendto(text.encode(), dest or self.target)

    def wait(self, pred, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self.lock:
                for i, m in enumerate(self.inbox):
                    if pred(m):
                        return self.inbox.pop(i)
            time.sleep(0.01)
        return None

    def response_to(self, req, code, reason, body="", to_tag=None, ctype="application/sdp"):
        to = req.get("to")
        if to_tag and ";tag=" not in to:
            to += ";tag=" + to_tag
        lines = [f"SIP/2.0 {code} {reason}"]
        lines += [f"Via: {v}" for v in req.all("via")]
        lines += [f"From: {req.get('from')}", f"To: {to}", f"Call-ID: {req.get('call-id')}",
                  f"CSeq: {req.get('cseq')}", f"Contact: <sip:{self.user}@{self.ip}:{self.port}>"]
        if body:
            lines += [f"Content-Type: {ctype}"]
        lines += [f"Content-Length: {len(body)}", "", body]
        return "\r\n".join(lines)

    def _serve(self, req, src):
        if req.method == "BYE":
            self.byes += 1
            self.send(self.response_to(req, 200, "OK"), src)
        elif req.method == "INVITE" and self.auto_answer:
            self.call_id = req.get("call-id")
            self.in_invite = req
            self.auto_answer(self, req, src)
        elif req.method == "ACK":
            with self.lock:
                self.inbox.append(req)
        else:
            self.send(self.response_to(req, 200, "OK"), src)

    # ---- calling the program ----
    def sdp(self, rtp_port, payloads=(8, 101)):
        fmts = " ".join(str(p) for p in payloads)
        lines = ["v=0", f"o=peer 1 1 IN IP4 {self.ip}", "s=call", f"c=IN IP4 {self.ip}", "t=0 0",
                 f"m=audio {rtp_port} RTP/AVP {fmts}"]
        names = {0: "PCMU/8000", 8: "PCMA/8000", 101: "telephone-event/8000"}
        lines += [f"a=rtpmap:{p} {names[p]}" for p in payloads]
        if 101 in payloads:
            lines += ["a=fmtp:101 0-15"]
        return "\r\n".join(lines) + "\r\n"

    def request(self, method, body="", ctype="application/sdp", uri=None):
        uri = uri or self.remote_target or f"sip:line@{self.target[0]}:{self.target[1]}"
        branch = "z9hG4bK" + rand_token()
        to = self.to_hdr or f"<sip:line@{self.target[0]}:{self.target[1]}>"
        cseq = self.cseq if method == "ACK" else self._next_cseq(method)
        lines = [f"{method} {uri} SIP/2.0", f"Via: SIP/2.0/UDP {self.ip}:{self.port};branch={branch};rport",
                 "Max-Forwards: 70", f"From: <sip:{self.user}@{self.ip}:{self.port}>;tag={self.from_tag}",
                 f"To: {to}", f"Call-ID: {self.call_id}", f"CSeq: {cseq} {method}",
                 f"Contact: <sip:{self.user}@{self.ip}:{self.port}>"]
        if body:
            lines += [f"Content-Type: {ctype}"]
        lines += [f"Content-Length: {len(body)}", "", body]
        self.send("\r\n".join(lines))
        return cseq

    def _next_cseq(self, method):
        if method != "ACK":
            self.cseq += 1
        return self.cseq

    def invite(self, rtp_port, payloads=(8, 101), timeout=10, body=None, ctype="application/sdp",
               ack_all=False):
        """Calls the program as a new call, offering rtp_port and payloads (or sending body as it
        stands); the final response (or None). A 2xx is ACKed, and so is every final answer with
        ack_all."""
        self.call_id = rand_token() + "@" + self.ip
        self.from_tag = rand_token()
        self.to_hdr = None
        self.remote_target = None
        self.cseq = 0
        self.request("INVITE", self.sdp(rtp_port, payloads) if body is None else body, ctype)
        final = self.wait(lambda m: m.cseq_method() == "INVITE" and m.code >= 200, timeout)
        if final is None:
            return None
        self.to_hdr = final.get("to")
        c = re.search(r"<([^>]+)>", final.get("contact"))
        if final.code < 300 and c:
            self.remote_target = c.group(1)
        self.sdp_answer = final.body
        if final.code < 300 or ack_all:
            self.request("ACK")
        return final

    def answer_media(self):
        """(ip, port, payload) of the program's SDP answer."""
        ip = re.search(r"c=IN IP4 (\S+)", self.sdp_answer).group(1)
        m = re.search(r"m=audio (\d+) RTP/AVP (\d+)", self.sdp_answer)
        return ip, int(m.group(1)), int(m.group(2))

    def info_digit(self, d):
        self.request("INFO", f"Signal={d}\r\nDuration=160\r\n", "application/dtmf-relay")
        return self.wait(lambda m: m.cseq_method() == "INFO", 5)

    def bye(self):
        self.request("BYE")
        return self.wait(lambda m: m.cseq_method() == "BYE", 5)

    def close(self):
        self.stop.set()
        self.rx.join(5)
        self.sock.close()


class Program:
    """HbTelSipRun copied into a fresh folder with flows, prompts and configuration. flows maps
    a file name to its script; lists are the line-list rows ("0-3=flow.hbs")."""

    def __init__(self, bin_dir, work, flow=None, lines="0-3", flows=None, lists=None, sip_port=None, cfg="",
                 sip_extra="", sip_ip="127.0.0.1"):
        self.work = work
        self.sip_ip = sip_ip
        for f in ("HbTelSipRun", "libHbrSipApi.so", "libHbrMediaApi.so", "libHbrMsrpApi.so"):
            shutil.copy(os.path.join(bin_dir, f), work)
        self.sip_port = sip_port or free_udp_port(sip_ip)
        self.rtp_base = 20000 + random.randrange(0, 10000) * 2
        flows = flows or {"flow.hbs": flow}
        lists = lists or [f"{lines}=flow.hbs"]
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
        self.sip_lines = sip_lines_of(lists)
        if not self.wait_offered():
            self.stop()
            fail("the program offers calls on SIP lines %s within 20 s (their flows reach "
                 "sip_channel_take_calls); log:\n%s" % (self.sip_lines, self.log_text()[-2000:]))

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
        import glob
        out = []
        for f in sorted(glob.glob(os.path.join(self.work, "*log*.txt"))):
            with open(f, "rb") as fh:
                out.append(fh.read().decode("gbk", "replace"))
        return "\n".join(out)

    def stdout_of(self, line):
        try:
            with open(os.path.join(self.work, f"_stdout{line}.txt"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def wait_output(self, line, text, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if text in self.stdout_of(line):
                return True
            time.sleep(0.05)
        return False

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
        import glob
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


def wait_until(pred, timeout, step=0.05):
    """True once pred() holds, asked every step seconds; pred()'s last answer after timeout."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(step)
    return pred()


def free_udp_port(ip):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((ip, 0))
    p = s.getsockname()[1]
    s.close()
    return p


class RtpPeer(m2lib.Peer):
    """m2lib's RTP peer whose sending can be stopped and started again while it keeps receiving."""

    def __init__(self, port=None):
        super().__init__(port if port is not None else free_rtp_port_pair("127.0.0.2"))
        self.tx_stop = threading.Event()

    def send_paced(self, dest_port, pt, frames, loop=False):
        def run():
            seq, ts, ssrc = random.randrange(65536), random.randrange(1 << 31), random.randrange(1 << 31)
            start, i = time.monotonic(), 0
            while not self.stop.is_set() and not self.tx_stop.is_set():
                if i >= len(frames) and not loop:
                    return
                self.sock.sendto(m2lib.rtp_packet(pt, seq, ts, ssrc, frames[i % len(frames)]),
                                 ("127.0.0.1", dest_port))
                seq, ts, i = seq + 1, ts + 160, i + 1
                delay = start + i * 0.02 - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
        self.stop_tx()
        self.tx = threading.Thread(target=run, daemon=True)
        self.tx.start()

    def stop_tx(self):
        if self.tx:
            self.tx_stop.set()
            self.tx.join(5)
            self.tx = None
        self.tx_stop.clear()


def free_rtp_port_pair(ip):
    for _ in range(200):
        p = random.randrange(40000, 60000) & ~1
        ok = True
        for q in (p, p + 1):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                s.bind((ip, q))
            except OSError:
                ok = False
            finally:
                s.close()
        if ok:
            return p
    raise RuntimeError("no free RTP port pair")


class Capture:
    """A proven loopback capture (tests/e2e/lo_capture.sh) of the given filter; where there is no
    capture (no rights, outside CI) its check is skipped; a capture that fails otherwise fails."""

    def __init__(self, work, flt):
        self.tool = os.path.join(here, "..", "lo_capture.sh")
        self.file = os.path.join(work, "cap.pcap")
        r = subprocess.run([self.tool, "start", self.file, flt], capture_output=True, text=True, timeout=30)
        self.pid = r.stdout.strip() if r.returncode == 0 else None
        if r.returncode not in (0, 77):
            fail("the loopback capture starts: " + r.stderr.strip()[:300])

    def stop(self):
        if self.pid:
            subprocess.run([self.tool, "stop", self.pid], timeout=30)

    def check(self, min_sip, rtp_ports=()):
        """No malformed SIP (nor RTP on rtp_ports) and at least min_sip SIP packets."""
        if not self.pid:
            print("no capture: wire check skipped")
            return
        decode = [a for p in rtp_ports for a in ("-d", f"udp.port=={p},rtp")]

        def count(flt):
            return subprocess.run(["tshark", "-r", self.file, *decode, "-Y", flt], capture_output=True,
                                  text=True).stdout.count("\n")
        n_sip, n_rtp = count("sip"), count("rtp") if rtp_ports else 0
        bad = count("_ws.malformed || _ws.expert.severity == error")
        print(f"capture: {n_sip} SIP, {n_rtp} RTP, {bad} malformed")
        check(bad == 0 and n_sip >= min_sip, "no malformed SIP or RTP on the wire")


def finish(rc, work):
    """The program's exit code checked, the work folder removed (kept with KEEP_WORK set)."""
    check(rc == 0, "the program stopped cleanly on SIGTERM")
    if not os.environ.get("KEEP_WORK"):
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")


def sipsak_message(work, sip_port, body):
    """sipsak on 127.0.0.2 sends the program one MESSAGE; True when it got a final answer."""
    lport = free_udp_port("127.0.0.2")
    path = os.path.join(work, f"msg{lport}.sip")
    with open(path, "w", newline="") as f:
        f.write(f"MESSAGE sip:line@127.0.0.1:{sip_port} SIP/2.0\r\n"
                f"Via: SIP/2.0/UDP 127.0.0.2:{lport};branch=z9hG4bK-{rand_token()};rport\r\n"
                f"From: <sip:sak@127.0.0.2>;tag={rand_token()}\r\nTo: <sip:line@127.0.0.1>\r\n"
                f"Call-ID: {rand_token()}@127.0.0.2\r\nCSeq: 1 MESSAGE\r\nMax-Forwards: 70\r\n"
                f"Content-Type: text/plain\r\nContent-Length: {len(body)}\r\n\r\n{body}")
    r = subprocess.run(["sipsak", "-f", path, "-s", f"sip:line@127.0.0.1:{sip_port}", "-l", str(lport),
                        "-H", "127.0.0.2"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
    return r.returncode == 0
