#!/usr/bin/env python3
"""Writes keypad digits as RFC 2833 telephone events (payload type 101) into a pcap file that
sipp plays into a call with <exec play_pcap_audio=.../>: each digit lasts 160 ms and is followed
by 240 ms without events. Digits are 0-9, * and #.

Usage: dtmf_pcap.py DIGITS OUT.pcap"""
import struct
import sys

EVENTS = {**{str(d): d for d in range(10)}, "*": 10, "#": 11}
PT, SSRC, PTIME = 101, 0x2833F00D, 0.020


def udp_frame(payload):
    """Ethernet, IPv4 and UDP headers around an RTP packet; sipp takes only the UDP payload."""
    udp = struct.pack("!HHHH", 4000, 4000, 8 + len(payload), 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
                     bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1]))
    return b"\x00" * 12 + b"\x08\x00" + ip + udp


def main():
    if len(sys.argv) != 3 or not sys.argv[1] or any(c not in EVENTS for c in sys.argv[1]):
        sys.exit(__doc__)
    packets, seq, t, ts = [], 1, 0.0, 8000
    for digit in sys.argv[1]:
        event = EVENTS[digit]
        for n in range(1, 9):   # 8 packets of 20 ms, the last one sent three times with the end bit
            end = n == 8
            for _ in range(3 if end else 1):
                rtp = struct.pack("!BBHII", 0x80, PT | (0x80 if n == 1 else 0), seq, ts, SSRC)
                rtp += struct.pack("!BBH", event, (0x80 if end else 0) | 10, n * 160)
                packets.append((t, rtp))
                seq += 1
            t += PTIME
        t += 0.240
        ts += 3200   # 400 ms of 8 kHz samples from one event's start to the next
    with open(sys.argv[2], "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for when, rtp in packets:
            frame = udp_frame(rtp)
            f.write(struct.pack("<IIII", int(when), int(round((when % 1) * 1e6)), len(frame), len(frame)))
            f.write(frame)


if __name__ == "__main__":
    main()
