"""RTP for the media checks: packets, RFC 2833 (RFC 4733) events, a peer on 127.0.0.2 that sends
paced frames and collects what arrives, and pcap files written and read back by tshark."""
import errno
import random
import socket
import struct
import subprocess
import threading
import time

from .ports import free_port_pair

PEER_IP = "127.0.0.2"
SELF_IP = "127.0.0.1"


def rtp_packet(pt, seq, ts, ssrc, payload, marker=0):
    return struct.pack(">BBHII", 0x80, (marker << 7) | pt, seq & 0xFFFF, ts & 0xFFFFFFFF, ssrc) + payload


def rfc2833(sock, port, digits, seq=None, ts=None, ssrc=None):
    """RFC 2833 events (type 101) for the digits to 127.0.0.1:port, paced as a phone sends them: a
    growing duration, then three end packets. Gives the next sequence number and timestamp."""
    codes = {"*": 10, "#": 11}
    seq = random.randrange(60000) if seq is None else seq
    ts = random.randrange(1 << 30) if ts is None else ts
    ssrc = random.randrange(1 << 30) if ssrc is None else ssrc
    for d in digits:
        ev = codes.get(d, None)
        ev = int(d) if ev is None else ev
        for i, dur in enumerate((160, 320, 480, 640, 800, 800, 800)):
            end = 0x80 if i >= 4 else 0
            payload = bytes([ev, end | 10]) + dur.to_bytes(2, "big")
            sock.sendto(rtp_packet(101, seq, ts, ssrc, payload, marker=1 if i == 0 else 0), ("127.0.0.1", port))
            seq += 1
            time.sleep(0.02)
        ts += 1600
        time.sleep(0.1)
    return seq, ts


def rtp_parse(data):
    if len(data) < 12 or data[0] >> 6 != 2:
        return None
    cc = data[0] & 0x0F
    pt = data[1] & 0x7F
    seq, ts = struct.unpack(">HI", data[2:8])
    return pt, seq, ts, data[12 + 4 * cc:]


class Peer:
    """An RTP peer on PEER_IP:port that can send paced frames and collect what arrives; with
    sources each packet is kept with the address it came from."""

    def __init__(self, port, sources=False):
        self.port = port
        self.sources = sources
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((PEER_IP, port))
        self.sock.settimeout(0.05)
        self.received = []  # (arrival time, [(ip, port),] pt, seq, ts, payload)
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.rx = threading.Thread(target=self._recv, daemon=True)
        self.rx.start()
        self.tx = None

    def _recv(self):
        while not self.stop.is_set():
            try:
                data, src = self.sock.recvfrom(2048)
            except socket.timeout:
                continue
            except OSError:
                return
            r = rtp_parse(data)
            if r:
                with self.lock:
                    self.received.append((time.monotonic(), src, *r) if self.sources else (time.monotonic(), *r))

    def take(self):
        with self.lock:
            got, self.received = self.received, []
        return got

    def send_paced(self, dest_port, pt, frames, loop=False):
        """Sends one frame every 20 ms (in a thread); loop repeats the frames until close."""
        def run():
            seq, ts, ssrc = random.randrange(65536), random.randrange(1 << 31), random.randrange(1 << 31)
            start = time.monotonic()
            i = 0
            while not self.stop.is_set():
                if i >= len(frames):
                    if not loop:
                        return
                k = i % len(frames)
                self.sock.sendto(rtp_packet(pt, seq, ts, ssrc, frames[k]), (SELF_IP, dest_port))
                seq += 1
                ts += 160
                i += 1
                delay = start + i * 0.02 - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
        self.tx = threading.Thread(target=run, daemon=True)
        self.tx.start()
        return self.tx

    def close(self):
        self.stop.set()
        if self.tx:
            self.tx.join(5)
        self.rx.join(5)
        self.sock.close()


class Stranger:
    """A socket on ip (any port) that some call's media must never reach: every datagram that
    arrives is kept as it came, parsable RTP or not (got). bind raises OSError when ip is not
    this host's."""

    def __init__(self, ip):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            self.sock.bind((ip, 0))
        except OSError:
            self.sock.close()
            raise
        self.sock.settimeout(0.05)
        self.got = []
        self._stop = threading.Event()
        self._rx = threading.Thread(target=self._recv, daemon=True)
        self._rx.start()

    def _recv(self):
        while not self._stop.is_set():
            try:
                self.got.append(self.sock.recvfrom(2048)[0])
            except socket.timeout:
                continue
            except OSError:
                return

    def sendto(self, data, addr):
        return self.sock.sendto(data, addr)

    def close(self):
        self._stop.set()
        self._rx.join(5)
        self.sock.close()


class RtpPeer(Peer):
    """An RTP peer whose sending can be stopped and started again while it keeps receiving."""

    def __init__(self, port=None):
        if port is not None:
            super().__init__(port)
        else:
            # A pair below the kernel's range for port-0 binds, which the test's other sockets take
            # from; another pair when a socket still takes this one between its test and the bind.
            for attempt in range(20):
                try:
                    super().__init__(free_port_pair(PEER_IP, 10000, 20000))
                    break
                except OSError as e:
                    if e.errno != errno.EADDRINUSE or attempt == 19:
                        raise
        self.tx_stop = threading.Event()

    def send_paced(self, dest_port, pt, frames, loop=False):
        def run():
            seq, ts, ssrc = random.randrange(65536), random.randrange(1 << 31), random.randrange(1 << 31)
            start, i = time.monotonic(), 0
            while not self.stop.is_set() and not self.tx_stop.is_set():
                if i >= len(frames) and not loop:
                    return
                self.sock.sendto(rtp_packet(pt, seq, ts, ssrc, frames[i % len(frames)]),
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


def _ip_checksum(h):
    s = sum(struct.unpack("!10H", h))
    s = (s >> 16) + (s & 0xFFFF)
    s += s >> 16
    return ~s & 0xFFFF


def write_pcap(name, datagrams):
    """A pcap file of UDP datagrams: (time, src_ip, src_port, dst_ip, dst_port, payload); raw IPv4 link type."""
    with open(name, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101))
        for i, (t, sip, sp, dip, dp, data) in enumerate(datagrams):
            udp = struct.pack("!HHHH", sp, dp, 8 + len(data), 0) + data
            hdr = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), i & 0xFFFF, 0, 64, 17, 0,
                              socket.inet_aton(sip), socket.inet_aton(dip))
            hdr = hdr[:10] + struct.pack("!H", _ip_checksum(hdr)) + hdr[12:]
            pkt = hdr + udp
            f.write(struct.pack("<IIII", int(t), int((t % 1) * 1e6), len(pkt), len(pkt)) + pkt)


def tshark_summary(pcap, rtp_port, rtcp_port):
    """(RTP payload types, RTCP packet types, malformed or error frames) as tshark decodes them."""
    def fields(filt, name):
        out = subprocess.run(["tshark", "-r", pcap, "-d", "udp.port==%d,rtp" % rtp_port,
                              "-d", "udp.port==%d,rtcp" % rtcp_port, "-Y", filt, "-T", "fields", "-e", name],
                             capture_output=True, text=True, timeout=60).stdout
        return [l for l in out.splitlines() if l.strip()]

    rtp = fields("rtp", "rtp.p_type")
    rtcp = ",".join(fields("rtcp", "rtcp.pt")).split(",")
    bad = fields("_ws.malformed || _ws.expert.severity == error", "frame.number")
    return rtp, [t for t in rtcp if t], bad
