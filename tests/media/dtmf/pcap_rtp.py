#!/usr/bin/env python3
"""Reads RTP packets from a classic pcap file (Ethernet or Linux cooked capture, IPv4, UDP).

Usage: pcap_rtp.py FILE...   prints one line per RTP packet:
    <file> <payload type> <sequence> <timestamp> <marker> <payload hex>
"""
import os
import struct
import sys


def packets(path):
    with open(path, "rb") as f:
        data = f.read()
    magic = data[:4]
    if magic in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1"):
        endian = "<"
    elif magic in (b"\xa1\xb2\xc3\xd4", b"\xa1\xb2\x3c\x4d"):
        endian = ">"
    else:
        raise ValueError(f"{path}: not a classic pcap file")
    linktype = struct.unpack(endian + "I", data[20:24])[0]
    pos = 24
    while pos + 16 <= len(data):
        _, _, incl, _ = struct.unpack(endian + "IIII", data[pos:pos + 16])
        pos += 16
        frame = data[pos:pos + incl]
        pos += incl
        if linktype == 1:  # Ethernet
            off, ethertype = 14, struct.unpack(">H", frame[12:14])[0]
            while ethertype == 0x8100:  # VLAN tags
                ethertype = struct.unpack(">H", frame[off + 2:off + 4])[0]
                off += 4
        elif linktype == 113:  # Linux cooked
            off, ethertype = 16, struct.unpack(">H", frame[14:16])[0]
        elif linktype == 101:  # raw IP
            off, ethertype = 0, 0x0800
        else:
            continue
        if ethertype != 0x0800 or len(frame) < off + 20:
            continue
        ihl = (frame[off] & 0x0F) * 4
        if frame[off + 9] != 17:
            continue
        udp = frame[off + ihl:]
        ulen = struct.unpack(">H", udp[4:6])[0]
        yield udp[8:ulen]


def rtp(payload):
    if len(payload) < 12 or payload[0] >> 6 != 2:
        return None
    cc = payload[0] & 0x0F
    pt = payload[1] & 0x7F
    marker = payload[1] >> 7
    seq, ts = struct.unpack(">HI", payload[2:8])
    body = payload[12 + 4 * cc:]
    if payload[0] & 0x20 and body:  # padding
        body = body[:-body[-1]]
    return pt, seq, ts, marker, body


def main():
    for path in sys.argv[1:]:
        for udp in packets(path):
            r = rtp(udp)
            if r:
                pt, seq, ts, marker, body = r
                print(os.path.basename(path), pt, seq, ts, marker, body.hex())


if __name__ == "__main__":
    main()
