#!/usr/bin/env python3
"""Writes the fax coder's code table "huffman.cod" from the one-dimensional run-length codes of
ITU-T T.4 (Modified Huffman).

File layout (little-endian): a 16-bit record count N, N records of 38 bytes, then the end-of-line
record. Records 0..63 hold the terminating codes of runs 0..63, record 63+k the make-up codes of
runs of 64*k dots (k = 1..27, up to 1728). A record: the run length (16 bit), the white code's bit
count (16 bit), the black code's bit count (16 bit), 16 bytes of white code bits, 16 bytes of
black code bits, one byte per bit (0 or 1), first bit first. The end-of-line record holds its
code in the white fields.

usage: make_huffman_cod.py OUTFILE
"""
import struct
import sys

# Terminating codes, run lengths 0..63: (white, black).
TERMINATING = [
    ("00110101", "0000110111"), ("000111", "010"), ("0111", "11"), ("1000", "10"),
    ("1011", "011"), ("1100", "0011"), ("1110", "0010"), ("1111", "00011"),
    ("10011", "000101"), ("10100", "000100"), ("00111", "0000100"), ("01000", "0000101"),
    ("001000", "0000111"), ("000011", "00000100"), ("110100", "00000111"), ("110101", "000011000"),
    ("101010", "0000010111"), ("101011", "0000011000"), ("0100111", "0000001000"), ("0001100", "00001100111"),
    ("0001000", "00001101000"), ("0010111", "00001101100"), ("0000011", "00000110111"), ("0000100", "00000101000"),
    ("0101000", "00000010111"), ("0101011", "00000011000"), ("0010011", "000011001010"), ("0100100", "000011001011"),
    ("0011000", "000011001100"), ("00000010", "000011001101"), ("00000011", "000001101000"), ("00011010", "000001101001"),
    ("00011011", "000001101010"), ("00010010", "000001101011"), ("00010011", "000011010010"), ("00010100", "000011010011"),
    ("00010101", "000011010100"), ("00010110", "000011010101"), ("00010111", "000011010110"), ("00101000", "000011010111"),
    ("00101001", "000001101100"), ("00101010", "000001101101"), ("00101011", "000011011010"), ("00101100", "000011011011"),
    ("00101101", "000001010100"), ("00000100", "000001010101"), ("00000101", "000001010110"), ("00001010", "000001010111"),
    ("00001011", "000001100100"), ("01010010", "000001100101"), ("01010011", "000001010010"), ("01010100", "000001010011"),
    ("01010101", "000000100100"), ("00100100", "000000110111"), ("00100101", "000000111000"), ("01011000", "000000100111"),
    ("01011001", "000000101000"), ("01011010", "000001011000"), ("01011011", "000001011001"), ("01001010", "000000101011"),
    ("01001011", "000000101100"), ("00110010", "000001011010"), ("00110011", "000001100110"), ("00110100", "000001100111"),
]

# Make-up codes, run lengths 64, 128, ..., 1728: (white, black).
MAKEUP = [
    ("11011", "0000001111"), ("10010", "000011001000"), ("010111", "000011001001"),
    ("0110111", "000001011011"), ("00110110", "000000110011"), ("00110111", "000000110100"),
    ("01100100", "000000110101"), ("01100101", "0000001101100"), ("01101000", "0000001101101"),
    ("01100111", "0000001001010"), ("011001100", "0000001001011"), ("011001101", "0000001001100"),
    ("011010010", "0000001001101"), ("011010011", "0000001110010"), ("011010100", "0000001110011"),
    ("011010101", "0000001110100"), ("011010110", "0000001110101"), ("011010111", "0000001110110"),
    ("011011000", "0000001110111"), ("011011001", "0000001010010"), ("011011010", "0000001010011"),
    ("011011011", "0000001010100"), ("010011000", "0000001010101"), ("010011001", "0000001011010"),
    ("010011010", "0000001011011"), ("011000", "0000001100100"), ("010011011", "0000001100101"),
]

EOL = "000000000001"


def check_prefix_free(codes, colour):
    """A decoder reads the codes of one colour (and the end-of-line code) without separators."""
    for a in codes:
        for b in codes:
            if a is not b and b.startswith(a):
                sys.exit("make_huffman_cod: %s code %s is a prefix of %s" % (colour, a, b))


def record(run, white, black):
    def bits(code):
        return bytes(int(c) for c in code).ljust(16, b"\0")
    return struct.pack("<HHH", run, len(white), len(black)) + bits(white) + bits(black)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    assert len(TERMINATING) == 64 and len(MAKEUP) == 27
    for i, colour in enumerate(("white", "black")):
        check_prefix_free([t[i] for t in TERMINATING + MAKEUP] + [EOL], colour)
    recs = [record(run, w, b) for run, (w, b) in enumerate(TERMINATING)]
    recs += [record(64 * (k + 1), w, b) for k, (w, b) in enumerate(MAKEUP)]
    data = struct.pack("<H", len(recs)) + b"".join(recs) + record(0, EOL, "")
    with open(sys.argv[1], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
