#!/usr/bin/env python3
"""A tiny scripted SIP peer for loopback tests: answers REGISTER with a digest challenge and then
200, OPTIONS with 200, INVITE with 486, anything else with 200. Stops after --seconds."""
import argparse
import socket
import time


def header(msg, name):
    for line in msg.split("\r\n")[1:]:
        if line.lower().startswith(name.lower() + ":"):
            return line.split(":", 1)[1].strip()
    return ""


def answer(msg, code, reason, extra=""):
    lines = [f"SIP/2.0 {code} {reason}"]
    for line in msg.split("\r\n")[1:]:
        if not line:
            break
        key = line.split(":", 1)[0].strip().lower()
        if key in ("via", "v", "from", "f", "call-id", "i", "cseq"):
            lines.append(line)
        elif key in ("to", "t"):
            lines.append(line if ";tag=" in line else line + ";tag=resp1")
    return "\r\n".join(lines) + "\r\n" + extra + "Content-Length: 0\r\n\r\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ip", default="127.0.0.2")
    ap.add_argument("--port", type=int, default=5074)
    ap.add_argument("--seconds", type=float, default=5)
    a = ap.parse_args()
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((a.ip, a.port))
    s.settimeout(0.2)
    end = time.time() + a.seconds
    while time.time() < end:
        try:
            data, peer = s.recvfrom(65535)
        except socket.timeout:
            continue
        msg = data.decode("latin-1")
        if msg.startswith("SIP/2.0") or len(msg) < 10:
            continue
        method = msg.split(" ", 1)[0]
        if method == "REGISTER" and not header(msg, "Authorization"):
            out = answer(msg, 401, "Unauthorized",
                         'WWW-Authenticate: Digest realm="loop", nonce="4f2a9c01", qop="auth", algorithm=MD5\r\n')
        elif method == "INVITE":
            out = answer(msg, 486, "Busy Here")
        elif method == "ACK":
            continue
        else:
            out = answer(msg, 200, "OK")
        s.sendto(out.encode("latin-1"), peer)


if __name__ == "__main__":
    main()
