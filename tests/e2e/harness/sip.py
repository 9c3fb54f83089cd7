"""A small SIP user agent for the line tests: calls the program (INVITE with a PCMA offer, ACK,
INFO digits, BYE), answers its calls, and answers its in-dialog requests. UDP on a 127.0.0.x
address. Only what the tests need, written from RFC 3261; and sipsak sending one MESSAGE."""
import random
import re
import socket
import subprocess
import threading
import time
import os

from .ports import free_udp_port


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
