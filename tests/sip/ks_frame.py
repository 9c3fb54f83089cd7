#!/usr/bin/env python3
"""Independent "KS"/RC4 framing for the tests.
  ks_frame.py encode KEY ACCOUNT INFILE OUTFILE   (ACCOUNT "-" = plain RC4, no frame)
  ks_frame.py decode KEY INFILE OUTFILE           (a frame, or plain RC4 when it is no frame)"""
import struct
import sys


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 255
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for b in data:
        i = (i + 1) & 255
        j = (j + s[i]) & 255
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) & 255])
    return bytes(out)


def main():
    op, key = sys.argv[1], sys.argv[2].encode()
    if op == "encode":
        acc = sys.argv[3].encode()
        msg = open(sys.argv[4], "rb").read()
        if acc == b"-":
            out = rc4(key, msg)
        else:
            out = b"KS" + struct.pack(">HHH", 0, 1, len(acc) + 2 + len(msg)) + bytes([1, len(acc)]) + acc + rc4(key, msg)
        open(sys.argv[5], "wb").write(out)
    else:
        data = open(sys.argv[3], "rb").read()
        if data[:2] == b"KS":
            (length,) = struct.unpack(">H", data[6:8])
            n = data[9]
            assert data[8] == 1 and length == len(data) - 8, "bad frame header"
            out = rc4(key, data[10 + n:8 + length])
        else:
            out = rc4(key, data)
        open(sys.argv[4], "wb").write(out)


if __name__ == "__main__":
    main()
