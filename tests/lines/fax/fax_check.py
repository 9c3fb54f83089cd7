#!/usr/bin/env python3
"""Checks the fax pages against outside readers and independent references:
- the TIFF of a GBK text passes `tiffinfo -D` without a warning (1728 wide, Group 3, fill order 2);
- `tiff2pdf` + `pdftoppm` render it, and the rendered page equals the text drawn by the reference
  below from the same font files (an ASCII line's band compared on its own as well);
- the raw fax file's header is byte-exact and its data equals the TIFF's strip;
- random rows coded by the program equal the reference encoder's codes, and libtiff decodes them
  back to the same rows.

usage: fax_check.py FAX_TOOL TABLEDIR
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

TOOL, TABLES = sys.argv[1:3]
WIDTH, ROW_BYTES = 1728, 216
SCALE = 4
failures = []
passed = []


def check(name, ok, detail=""):
    print("%s %s%s" % ("ok  " if ok else "FAIL", name, (": " + str(detail)) if detail and not ok else ""))
    (passed if ok else failures).append(name)


for tool in ("tiffinfo", "tiffcp", "tiff2pdf", "pdftoppm"):
    if not shutil.which(tool):
        print("skip: %s is not installed" % tool)
        sys.exit(77)

# ---- reference encoder: T.4 one-dimensional codes, written out here on their own ----
WHITE_TERM = """00110101 000111 0111 1000 1011 1100 1110 1111 10011 10100 00111 01000 001000 000011
110100 110101 101010 101011 0100111 0001100 0001000 0010111 0000011 0000100 0101000 0101011
0010011 0100100 0011000 00000010 00000011 00011010 00011011 00010010 00010011 00010100 00010101
00010110 00010111 00101000 00101001 00101010 00101011 00101100 00101101 00000100 00000101
00001010 00001011 01010010 01010011 01010100 01010101 00100100 00100101 01011000 01011001
01011010 01011011 01001010 01001011 00110010 00110011 00110100""".split()
BLACK_TERM = """0000110111 010 11 10 011 0011 0010 00011 000101 000100 0000100 0000101 0000111
00000100 00000111 000011000 0000010111 0000011000 0000001000 00001100111 00001101000 00001101100
00000110111 00000101000 00000010111 00000011000 000011001010 000011001011 000011001100
000011001101 000001101000 000001101001 000001101010 000001101011 000011010010 000011010011
000011010100 000011010101 000011010110 000011010111 000001101100 000001101101 000011011010
000011011011 000001010100 000001010101 000001010110 000001010111 000001100100 000001100101
000001010010 000001010011 000000100100 000000110111 000000111000 000000100111 000000101000
000001011000 000001011001 000000101011 000000101100 000001011010 000001100110 000001100111""".split()
WHITE_MAKEUP = """11011 10010 010111 0110111 00110110 00110111 01100100 01100101 01101000 01100111
011001100 011001101 011010010 011010011 011010100 011010101 011010110 011010111 011011000
011011001 011011010 011011011 010011000 010011001 010011010 011000 010011011""".split()
BLACK_MAKEUP = """0000001111 000011001000 000011001001 000001011011 000000110011 000000110100
000000110101 0000001101100 0000001101101 0000001001010 0000001001011 0000001001100 0000001001101
0000001110010 0000001110011 0000001110100 0000001110101 0000001110110 0000001110111 0000001010010
0000001010011 0000001010100 0000001010101 0000001011010 0000001011011 0000001100100
0000001100101""".split()
EOL = "0" * 11 + "1"
assert len(WHITE_TERM) == len(BLACK_TERM) == 64 and len(WHITE_MAKEUP) == len(BLACK_MAKEUP) == 27


def row_bits(row):
    """A row's code as a string of bits: alternate runs from white, fill to a byte boundary after
    the end of line, at least 180 bits before it."""
    dots = [int(c) for c in "".join(format(b, "08b") for b in row)]
    out, colour, i = [], 0, 0
    while True:
        j = i
        while j < WIDTH and dots[j] == colour:
            j += 1
        run = j - i
        term, makeup = (BLACK_TERM, BLACK_MAKEUP) if colour else (WHITE_TERM, WHITE_MAKEUP)
        if run >= 64:
            out.append(makeup[run // 64 - 1])
        out.append(term[run % 64])
        if j == WIDTH:
            break
        colour, i = colour ^ 1, j
    bits = "".join(out)
    bits += "0" * ((4 - len(bits)) % 8)
    while len(bits) < 180:
        bits += "0" * 8
    return bits + EOL


def pack_lsb_first(bits):
    return bytes(int(bits[k:k + 8][::-1], 2) for k in range(0, len(bits), 8))


def page_data(rows):
    return b"\x00\x80" + b"".join(pack_lsb_first(row_bits(r)) for r in rows) + b"\x00\x08\x80" * 3


# ---- reference drawing from the font files ----
def font(name):
    with open(os.path.join(TABLES, name), "rb") as f:
        return f.read()


ASC, HZ = font("asc16"), font("hzk16")


def draw_line(text):
    """16 rows of 1728 dots (lists of 0/1) of a GBK text drawn as the converter draws it."""
    rows = [[0] * WIDTH for _ in range(16)]
    line = b"     " + text.replace(b"\t", b"    ")
    x, lead = 40, None

    def glyph(bitmap, nbytes):
        for r in range(16):
            bits = int.from_bytes(bitmap[r * nbytes:(r + 1) * nbytes], "big")
            for i in range(8 * nbytes):
                if bits >> (8 * nbytes - 1 - i) & 1:
                    for d in (x + 2 * i, x + 2 * i + 1):
                        if d < WIDTH:
                            rows[r][d] = 1

    for b in line[:217]:
        if b <= 0xA0:
            glyph(ASC[b * 16:b * 16 + 16], 1)
            x += 16
        elif lead is None:
            lead = b
        else:
            k = ((lead - 0xA1) * 94 + (b - 0xA1)) * 32
            glyph(HZ[k:k + 32], 2)
            x += 32
            lead = None
    return rows


def bits_of(row_bytes):
    return [int(c) for c in "".join(format(b, "08b") for b in row_bytes)]


# ---- TIFF reading (what libtiff wrote back uncompressed) ----
def tiff_fields(data):
    assert data[:4] == b"II*\0"
    (ifd,) = struct.unpack_from("<I", data, 4)
    (n,) = struct.unpack_from("<H", data, ifd)
    fields = {}
    sizes = {3: 2, 4: 4}
    for k in range(n):
        tag, typ, count, value = struct.unpack_from("<HHII", data, ifd + 2 + 12 * k)
        size = sizes.get(typ, 4)
        if size * count <= 4:
            raw = struct.pack("<I", value)
            vals = [struct.unpack_from("<H" if size == 2 else "<I", raw, size * i)[0] for i in range(count)]
        else:
            vals = [struct.unpack_from("<H" if size == 2 else "<I", data, value + size * i)[0] for i in range(count)]
        fields[tag] = vals
    return fields


def decoded_rows(tif, tmp):
    """The rows of a fax TIFF as libtiff decodes them (216 bytes each, 1 = black)."""
    plain = os.path.join(tmp, "plain.tif")
    subprocess.run(["tiffcp", "-c", "none", "-r", "1000000", tif, plain], check=True)
    data = open(plain, "rb").read()
    f = tiff_fields(data)
    strip = b"".join(data[o:o + c] for o, c in zip(f[273], f[279]))
    if f.get(266, [1])[0] == 2:
        strip = bytes(int(format(b, "08b")[::-1], 2) for b in strip)
    if f.get(262, [0])[0] == 1:
        strip = bytes(b ^ 0xFF for b in strip)
    return [strip[i:i + ROW_BYTES] for i in range(0, len(strip), ROW_BYTES)]


def run_tool(*args):
    r = subprocess.run([TOOL] + list(args), capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout.strip()


def main():
    tmp = tempfile.mkdtemp(prefix="hbfax.")
    try:
        text_lines = [b"Hello, fax 0123 ABCxyz!", "中文传真测试：你好".encode("gbk"), b"tab\there", b""]
        txt = os.path.join(tmp, "page.txt")
        with open(txt, "wb") as f:
            f.write(b"\r\n".join(text_lines) + b"\r\n")
        tif = os.path.join(tmp, "page.tif")
        check("text converts to TIFF", run_tool("text", TABLES, txt, tif) == (0, "0"))
        nrows = 17 * len(text_lines)

        info = subprocess.run(["tiffinfo", "-D", tif], capture_output=True, text=True)
        out = info.stdout
        check("tiffinfo -D reads it without a warning", info.returncode == 0 and not info.stderr.strip(),
              info.stderr)
        for want in ("Image Width: 1728 Image Length: %d" % nrows, "Compression Scheme: CCITT Group 3",
                     "FillOrder: lsb-to-msb", "Rows/Strip: %d" % nrows):
            check("tiffinfo shows " + want, want in out, out)

        expected = []
        for t in text_lines:
            expected += draw_line(t) + [[0] * WIDTH]
        rows = decoded_rows(tif, tmp)
        check("libtiff decodes the page into the reference drawing",
              [bits_of(r) for r in rows] == expected, "%d rows" % len(rows))

        # One dot a point on the page, rendered at SCALE pixels a dot.
        pdf = os.path.join(tmp, "page.pdf")
        subprocess.run(["tiff2pdf", "-r", "o", "-u", "i", "-x", "72", "-y", "72", "-o", pdf, tif], check=True, capture_output=True)
        subprocess.run(["pdftoppm", "-r", str(72 * SCALE), "-gray",
                        "-aa", "no", "-aaVector", "no", pdf, os.path.join(tmp, "r")], check=True, capture_output=True)
        pgm = [n for n in os.listdir(tmp) if n.startswith("r") and n.endswith(".pgm")]
        check("pdftoppm renders one page", len(pgm) == 1, pgm)
        if pgm:
            data = open(os.path.join(tmp, pgm[0]), "rb").read()
            parts = data.split(b"\n", 3)
            w, h = (int(v) for v in parts[1].split())
            pix = parts[3]
            check("rendered page is 1728 x %d dots" % nrows, (w, h) == (SCALE * WIDTH, SCALE * nrows), (w, h))
            # Each dot is read at the centre of its SCALE x SCALE square.
            at = lambda x, y: pix[(SCALE * y + SCALE // 2) * w + SCALE * x + SCALE // 2]
            rendered = [[1 if at(x, y) < 128 else 0 for x in range(WIDTH)] for y in range(min(h // SCALE, nrows))]
            check("rendered band of the ASCII line equals its font glyphs", rendered[:17] == expected[:17])
            bad = [y for y in range(len(rendered)) if rendered[y] != expected[y]]
            check("rendered page equals the reference drawing", not bad, "rows differ: %s" % bad)

        fax = os.path.join(tmp, "page.fax")
        check("text converts to a raw fax file", run_tool("text", TABLES, txt, fax) == (0, "0"))
        raw, tdata = open(fax, "rb").read(), open(tif, "rb").read()
        head = b"BIT  FAX\x30\x01" + bytes(6) + struct.pack("<IIII", 0, len(raw) - 2048, 2048, 0)
        check("raw header is byte-exact", raw[:2048] == head.ljust(2048, b"\0"), raw[:48].hex())
        check("raw data equals the TIFF strip", raw[2048:] == tdata[238:])

        rnd = random.Random(20261214)
        rand_rows = []
        for k in range(300):
            # Dense noise, sparse dots and long runs: every code length and make-up code occurs.
            p = (0.5, 0.02, 0.98, 0.2)[k % 4]
            bits = [1 if rnd.random() < p else 0 for _ in range(WIDTH)]
            if k % 5 == 0:
                a = rnd.randrange(WIDTH)
                b = rnd.randrange(a, WIDTH + 1)
                bits[a:b] = [k % 2] * (b - a)
            rand_rows.append(bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, WIDTH, 8)))
        rand_rows += [bytes(ROW_BYTES), b"\xff" * ROW_BYTES, b"\x80" + bytes(215), bytes(215) + b"\x01"]
        rows_file = os.path.join(tmp, "rows.bin")
        open(rows_file, "wb").write(b"".join(rand_rows))
        rtif = os.path.join(tmp, "rows.tif")
        check("random rows code", run_tool("rows", TABLES, rows_file, rtif)[0] == 0)
        got = open(rtif, "rb").read()[238:]
        want = page_data(rand_rows)
        first_diff = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), None)
        check("random rows equal the reference encoder's codes", got == want,
              "lengths %d/%d, first difference at %s" % (len(got), len(want), first_diff))
        check("libtiff decodes the random rows back", decoded_rows(rtif, tmp) == rand_rows)
    finally:
        shutil.rmtree(tmp)
    print("%d passed, %d failed" % (len(passed), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
