#!/usr/bin/env python3
"""Converts bitmap fonts (BDF, as pcf2bdf prints them) into the fax renderer's font files:

  asc16   16 bytes per byte value 0..255 (8 x 16 dots, one byte per dot row, leftmost dot in the
          high bit) from an ISO 8859-1 font; control codes stay blank;
  hzk16   32 bytes per GB2312 position (lead - 0xA1) * 94 + (trail - 0xA1), 94 x 94 positions,
          16 x 16 dots, two bytes per row, from a Unicode (ISO 10646) font;
  hzk16f  the same layout from a font encoded in GB2312 itself.

Each glyph is placed in a cell 16 dots high whose baseline is 14 rows below the top and cut at
the cell's edges. Positions without a glyph stay blank.

usage: make_fax_fonts.py asc16 OUT ISO8859-1.bdf
       make_fax_fonts.py hzk16 OUT ISO10646.bdf
       make_fax_fonts.py hzk16f OUT GB2312.bdf
"""
import sys

CELL_H = 16
BASELINE = 14


def read_bdf(path):
    """{encoding: (width, height, xoff, yoff, [row ints, high bit leftmost, padded to bytes])}"""
    glyphs = {}
    enc = bbx = rows = None
    with open(path, encoding="latin-1") as f:
        for line in f:
            word = line.split()
            if not word:
                continue
            if word[0] == "STARTCHAR":
                enc, bbx, rows = None, None, None
            elif word[0] == "ENCODING":
                enc = int(word[-1])
            elif word[0] == "BBX":
                bbx = tuple(int(v) for v in word[1:5])
            elif word[0] == "BITMAP":
                rows = []
            elif word[0] == "ENDCHAR":
                if enc is not None and enc >= 0 and bbx is not None and rows is not None:
                    glyphs[enc] = bbx + (rows,)
                rows = None
            elif rows is not None:
                rows.append(int(word[0], 16))
    return glyphs


def cell(glyph, width):
    """The glyph as CELL_H rows of `width` dots (8 or 16), each row big-endian bytes."""
    w, h, xoff, yoff, rows = glyph
    out = [0] * CELL_H
    top = BASELINE - (yoff + h)
    row_bits = ((w + 7) // 8) * 8
    for r, bits in enumerate(rows[:h]):
        y = top + r
        if not 0 <= y < CELL_H:
            continue
        for c in range(w):
            if bits >> (row_bits - 1 - c) & 1:
                x = xoff + c
                if 0 <= x < width:
                    out[y] |= 1 << (width - 1 - x)
    nbytes = width // 8
    return b"".join(v.to_bytes(nbytes, "big") for v in out)


def gb2312_positions():
    """(index, lead, trail) of the 94 x 94 table."""
    for lead in range(0xA1, 0xFF):
        for trail in range(0xA1, 0xFF):
            yield (lead - 0xA1) * 94 + (trail - 0xA1), lead, trail


def make_asc16(glyphs):
    blank = bytes(16)
    out = []
    for b in range(256):
        printable = 0x20 <= b < 0x7F or b >= 0xA0
        out.append(cell(glyphs[b], 8) if printable and b in glyphs else blank)
    return b"".join(out)


def make_hzk16(glyphs):
    out = [bytes(32)] * (94 * 94)
    for i, lead, trail in gb2312_positions():
        try:
            ch = bytes((lead, trail)).decode("gb2312")
        except UnicodeDecodeError:
            continue
        g = glyphs.get(ord(ch))
        if g:
            out[i] = cell(g, 16)
    return b"".join(out)


def make_hzk16f(glyphs):
    out = [bytes(32)] * (94 * 94)
    for i, lead, trail in gb2312_positions():
        g = glyphs.get(((lead - 0x80) << 8) | (trail - 0x80))
        if g:
            out[i] = cell(g, 16)
    return b"".join(out)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("asc16", "hzk16", "hzk16f"):
        sys.exit(__doc__)
    kind, out, src = sys.argv[1:]
    glyphs = read_bdf(src)
    data = {"asc16": make_asc16, "hzk16": make_hzk16, "hzk16f": make_hzk16f}[kind](glyphs)
    if not any(data):
        sys.exit("make_fax_fonts: no glyph of %s found in %s" % (kind, src))
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
