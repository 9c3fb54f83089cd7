#!/usr/bin/env python3
"""SIP over TCP under idle, slow and many connections, and the program at its descriptor limit.

Phase 1: attackers on 127.0.0.10 to .13 open many silent TCP connections to the program's SIP
port, and others on .14 to .17 send an INVITE one byte a second. The program keeps at most 64 per address,
closes the rest at once and closes every held one within the message time limit (5 s); a sipp
call over TCP and a python call over UDP complete during the attack.

Phase 2: the program's descriptor limit is lowered to what it has open (prlimit) while the flood
goes on, so that no socket can be opened until the held connections are closed: the program
must not spin (no thread uses more than a quarter of a core), its SIP log must not grow by more
than a little, and a call is either answered with audio or refused 503. Then the limit goes back and the four lines answer four calls at once, with audio.

A warm-up call comes first: under the undefined-behaviour sanitizer, the first check of a
class's type needs a pipe, which cannot be opened at the limit.

CI=true or LIGHT set: fewer connections and shorter phases (about 30 s in all).
Usage: tcp_flood.py BIN_DIR"""
import datetime
import os
import re
import resource
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time
from harness import finish, Program, RtpPeer, SipPeer, check, free_udp_port, need


need("sox", "sipp")
light = os.environ.get("CI") == "true" or bool(os.environ.get("LIGHT"))
IDLE = 500 if light else 4000          # silent connections in phase 1
SLOW = 24 if light else 200            # one byte a second
FLOOD_SECONDS = 3 if light else 20     # phase 2
ATTACKERS = [f"127.0.0.{i}" for i in range(10, 14)]
SLOW_SOURCES = [f"127.0.0.{i}" for i in range(14, 18)]   # at most 64 from each
PER_SOURCE = 64
MESSAGE_LIMIT = 5.0
IP_BIND_ADDRESS_NO_PORT = 24   # the port is chosen at connect(), clear of TIME_WAIT pairs

bin_dir = sys.argv[1]
work = tempfile.mkdtemp(prefix="hblines_tcpflood_")
voc = os.path.join(work, "voc")
os.makedirs(voc)
subprocess.run(["sox", "-q", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer",
                os.path.join(voc, "tone.wav"), "synth", "1.5", "sine", "440", "vol", "0.5"], check=True)

FLOW = r"""
SetSndDir("voc", "rec", "")
SetSndExt(".wav")
SetTimeoutVoc("")
keys = ""
WaitRing(1)
Print("answered;")
r = Play("tone")
n = GetKeys(keys, 5, 20)
Close()
Print("closed|")
"""


class Flood:
    """Non-blocking TCP connections to target from the source addresses, each watched from the
    moment it is connected until the program closes it. slow: each sends an INVITE one byte a
    second."""

    TEXT = (b"INVITE sip:x@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.10;branch=z9hG4bK1\r\n"
            b"Content-Length: 0\r\n\r\n")

    def __init__(self, target, count, sources, slow=False):
        self.slow = slow
        self.socks = {}       # fd -> socket
        self.connected = {}   # fd -> time the connect completed
        self.closed = {}      # fd -> seconds the connection lived
        self.sent = {}        # fd -> bytes of the INVITE sent
        self.lock = threading.Lock()
        self.poll = select.poll()
        for i in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            s.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
            s.bind((sources[i % len(sources)], 0))
            s.connect_ex(target)
            with self.lock:
                self.socks[s.fileno()] = s
                self.sent[s.fileno()] = 0
                self.poll.register(s.fileno(), select.POLLOUT)
            if i % 8 == 7:
                time.sleep(0.004)   # well within what the listen backlog (20) takes at once
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _event(self, fd, ev):
        s, now = self.socks[fd], time.monotonic()
        if fd not in self.connected:
            if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                self.connected[fd] = now   # refused before it was up
            else:
                self.connected[fd] = now
                self.poll.modify(fd, select.POLLIN)
                return
        else:
            try:
                if s.recv(4096):
                    return
            except BlockingIOError:
                return
            except OSError:
                pass
        self.closed[fd] = now - self.connected[fd]
        self.poll.unregister(fd)

    def _run(self):
        next_byte = time.monotonic()
        while not self.stop.is_set():
            for fd, ev in self.poll.poll(50):
                with self.lock:
                    self._event(fd, ev)
            if self.slow and time.monotonic() >= next_byte:
                next_byte += 1.0
                with self.lock:
                    for fd, s in self.socks.items():
                        if fd in self.closed or fd not in self.connected or self.sent[fd] >= len(self.TEXT) - 1:
                            continue
                        try:
                            s.send(self.TEXT[self.sent[fd]:self.sent[fd] + 1])
                            self.sent[fd] += 1
                        except OSError:
                            pass

    def open_count(self):
        with self.lock:
            return len(self.socks) - len(self.closed)

    def close(self):
        self.stop.set()
        self.thread.join(5)
        for s in self.socks.values():
            s.close()


def thread_cpu(pid):
    """CPU seconds used so far by each thread of the process."""
    out = {}
    for t in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{t}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            out[t] = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except OSError:
            pass
    return out


def server_view(sources):
    """From the SIP log: the seconds each connection from the sources was held, the most held at
    once from one address, and the connections still held."""
    held, lived, peak, per_ip = {}, [], 0, {}
    stamp = None
    for name in sorted(os.listdir(os.path.join(work, "log"))):
        if not name.startswith("HbrSipLog"):
            continue
        with open(os.path.join(work, "log", name), "rb") as f:
            text = f.read().decode("gbk", "replace")
        for line in text.splitlines():
            m = re.match(r"(\d+-\d+-\d+ \d+:\d+:\d+\.\d+) 0x", line)
            if m:
                stamp = datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f")
                continue
            m = re.match(r"ADD\('0:([\d.]+):(\d+)'\)", line) or re.match(r"TCP disconn .*'0:([\d.]+):(\d+)'", line)
            if not m or m.group(1) not in sources or stamp is None:
                continue
            key = m.group(1) + ":" + m.group(2)
            if line.startswith("ADD"):
                held[key] = stamp
                per_ip[m.group(1)] = per_ip.get(m.group(1), 0) + 1
                peak = max(peak, per_ip[m.group(1)])
            elif key in held:
                lived.append((stamp - held.pop(key)).total_seconds())
                per_ip[m.group(1)] -= 1
    return lived, peak, len(held)


def sip_log_size():
    return sum(os.path.getsize(os.path.join(work, "log", f)) for f in os.listdir(os.path.join(work, "log"))
               if f.startswith("HbrSipLog"))


def call(hold=0.5):
    """A python call over UDP from 127.0.0.2 (where the RTP peer listens): its final answer code and the RTP packets it got while held."""
    rtp = RtpPeer()
    sip = SipPeer("127.0.0.2", target, "flood")
    try:
        final = sip.invite(rtp.port, timeout=15)
        if final is None:
            return None, 0
        if final.code != 200:
            sip.request("ACK")   # the refusal is acknowledged, so the channel frees at once
            return final.code, 0
        time.sleep(hold)
        got = len(rtp.take())
        sip.bye()
        return 200, got
    finally:
        sip.close()
        rtp.close()


def sipp_tcp_call():
    """One sipp call over TCP from 127.0.0.5 (answered, held 1 s, hung up): True when it completed."""
    port = free_udp_port("127.0.0.5")
    r = subprocess.run(["sipp", "-sn", "uac", "-t", "t1", "-i", "127.0.0.5", "-p", str(port), "-m", "1",
                        "-d", "1000", "-timeout", "20s", "-trace_err", f"127.0.0.1:{prog.sip_port}"],
                       cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                       timeout=30)
    return r.returncode == 0


prog = Program(bin_dir, work, FLOW, lines="0-3")
target = ("127.0.0.1", prog.sip_port)
pid = prog.p.pid
floods = []
try:
    # ---- warm-up ----
    code, rtp_got = call()
    check(code == 200 and rtp_got > 10, f"a call before the attack is answered with audio ({code}, {rtp_got} RTP)")

    # ---- phase 1: idle and slow connections ----
    t0 = time.monotonic()
    slow = Flood(target, SLOW, SLOW_SOURCES, slow=True)
    idle = Flood(target, IDLE, ATTACKERS)
    floods += [idle, slow]
    sipp_result = {}
    sipp_thread = threading.Thread(target=lambda: sipp_result.update(ok=sipp_tcp_call()))
    sipp_thread.start()
    code, rtp_got = call()
    check(code == 200 and rtp_got > 10, f"a UDP call during the attack is answered with audio ({code}, {rtp_got})")
    sipp_thread.join(40)
    check(sipp_result.get("ok"), "a sipp call over TCP completes during the attack")
    # Judged by what the program held (its log): a handshake that the full listen backlog dropped
    # may leave the attacker's side open with nothing behind it on the program's side.
    time.sleep(max(0.0, t0 + MESSAGE_LIMIT + 1.5 - time.monotonic()))
    end = t0 + MESSAGE_LIMIT + 30
    while True:
        lived, peak, still = server_view(ATTACKERS + SLOW_SOURCES)
        if still == 0 or time.monotonic() > end:
            break
        time.sleep(0.5)
    slow_lived, _, _ = server_view(SLOW_SOURCES)
    print(f"phase 1: after {time.monotonic() - t0:.1f} s the program held {len(lived)} connections and closed all "
          f"but {still}, at most {peak} from one address, the longest after {max(lived, default=0):.1f} s; "
          f"{idle.open_count() + slow.open_count()} of {IDLE + SLOW} still open on the attacker's side; "
          f"{sum(slow.sent.values())} slow bytes sent")
    check(still == 0, "every idle and slow connection was closed")
    check(peak <= PER_SOURCE, "at most 64 connections per address were held")
    check(max(lived, default=0) < MESSAGE_LIMIT + 1.0, "none was held past the message time limit")
    check(slow_lived and min(slow_lived) > MESSAGE_LIMIT - 0.5, "the slow senders were served until the limit")
    idle.close()
    slow.close()
    floods.clear()

    # ---- phase 2: at the descriptor limit ----
    soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
    flood = Flood(target, 400 if light else 3000, ATTACKERS)
    floods.append(flood)
    time.sleep(0.5)
    # Below what is open: nothing new opens until the held connections are closed.
    in_use = len(os.listdir(f"/proc/{pid}/fd"))
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (in_use - 16, hard))
    # New connections keep coming while the limit holds.
    more = Flood(target, 200 if light else 2000, ATTACKERS)
    floods.append(more)
    log0, cpu0, w0 = sip_log_size(), thread_cpu(pid), time.monotonic()
    code, rtp_got = call(hold=1.0)
    t_call = time.monotonic()
    print(f"phase 2: {in_use} descriptors open; call answered {code} with {rtp_got} RTP packets")
    check(code == 503 or (code == 200 and rtp_got > 10), "a call at the limit gets 503 or works with audio")
    time.sleep(max(0.0, FLOOD_SECONDS - (time.monotonic() - w0)))
    cpu1, span = thread_cpu(pid), time.monotonic() - w0
    busiest = max((cpu1[t] - cpu0.get(t, 0.0)) / span for t in cpu1)
    grown = sip_log_size() - log0
    print(f"phase 2: busiest thread {busiest * 100:.0f} % CPU, all {sum(cpu1.values()) - sum(cpu0.values()):.2f} s; "
          f"SIP log grew {grown} bytes in {span:.1f} s")
    check(busiest < 0.25, "no thread of the program spins at the descriptor limit")
    check(grown < 1_000_000, "the SIP log stays small at the descriptor limit")
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (soft, hard))
    for f in floods:
        f.close()
    floods.clear()
    # A refused channel takes calls again once its answer's transaction is over.
    time.sleep(max(1.0, t_call + 6.0 - time.monotonic()))

    # ---- afterwards: every line answers ----
    results = [None] * 4
    threads = [threading.Thread(target=lambda k=k: results.__setitem__(k, call(0.6)))
               for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(40)
    print(f"after: {results}")
    check(all(r is not None and r[0] == 200 and r[1] > 10 for r in results),
          "four calls at once are answered with audio: every channel was idle again")
    check(prog.p.poll() is None, "the program still runs")
finally:
    for f in floods:
        f.close()
    rc = prog.stop()

with open(os.path.join(work, "out.txt"), errors="replace") as f:
    out = f.read()
check("runtime error:" not in out and "ERROR: AddressSanitizer" not in out, "no sanitizer report")
finish(rc, work)
