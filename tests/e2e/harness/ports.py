"""Free ports on loopback addresses: the port the kernel gives for port 0, read back."""
import random
import socket


def free_port(ip="127.0.0.1", kind=socket.SOCK_STREAM):
    s = socket.socket(socket.AF_INET, kind)
    s.bind((ip, 0))
    p = s.getsockname()[1]
    s.close()
    return p


def free_udp_port(ip="127.0.0.1"):
    return free_port(ip, socket.SOCK_DGRAM)


def free_tcp_port(ip="127.0.0.1"):
    return free_port(ip, socket.SOCK_STREAM)


def port_free(ip, port):
    """True when UDP port on ip can be bound now."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind((ip, port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def free_port_pair(ip="0.0.0.0", low=20000, high=40000):
    """An even UDP port p (low <= p < high) with p and p + 1 free on ip: an RTP/RTCP pair."""
    for _ in range(200):
        p = random.randrange(low, high, 2)
        if port_free(ip, p) and port_free(ip, p + 1):
            return p
    raise RuntimeError("no free UDP port pair on " + ip)


def ephemeral_low():
    """The first port of the kernel's range for port-0 binds (SIP ports, peers' ports)."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def rtp_base_for(count, low=20000):
    """An even first RTP port for count lines (line i takes base + 2i and the port after it),
    the whole range below the kernel's range for port-0 binds: the SIP port and the peers'
    ports, which come from that range, never fall among the lines' media ports."""
    high = max(low + 2, ephemeral_low() - 2 * max(count, 1))
    return low + random.randrange(0, (high - low) // 2) * 2


def closed_by_peer(s, timeout):
    """True when the other end ended the connection (close or reset) within timeout seconds
    without sending a byte."""
    s.settimeout(timeout)
    try:
        return s.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def connect_when_listening(ip, port, timeout=5.0, conn_timeout=1.0):
    """A TCP connection to ip:port, tried every 50 ms until something listens there; None when
    nothing did within timeout seconds (the caller fails, saying what it waited for)."""
    import time
    end = time.monotonic() + timeout
    while True:
        try:
            return socket.create_connection((ip, port), conn_timeout)
        except OSError:
            if time.monotonic() >= end:
                return None
            time.sleep(0.05)
