"""A flow reads, rewrites and appends records of a dBASE III file; python3's dbfread must read
back exactly the records the flow meant to leave."""
import datetime
import os
import struct
import sys
import tempfile

try:
    import dbfread
except ImportError:   # Debian's package, when another python3 runs the test
    sys.path.append("/usr/lib/python3/dist-packages")
    import dbfread

import harness.db as fx
from harness import end

FIELDS = [("NAME", "C", 10), ("CITY", "C", 8), ("AMOUNT", "N", 6)]
ROWS = [("Alice", "Paris", "10"), ("Bob", "Rome", "200"), ("Carol", "Oslo", "3"), ("Dave", "Lima", "45"),
        ("Eve", "Kyiv", "7")]


def write_dbf(path, fields, rows):
    rec_size = 1 + sum(f[2] for f in fields)
    head_size = 32 + 32 * len(fields) + 1
    out = bytearray(struct.pack("<BBBBIHH20x", 3, 99, 1, 2, len(rows), head_size, rec_size))
    for name, typ, length in fields:
        out += struct.pack("<11sc4xBB14x", name.encode(), typ.encode(), length, 0)
    out += b"\r"
    for row in rows:
        rec = b" "
        for (name, typ, length), value in zip(fields, row):
            v = value.encode()
            rec += v.rjust(length) if typ == "N" else v.ljust(length)
        out += rec
    out += b"\x1a"
    with open(path, "wb") as f:
        f.write(out)


def main():
    hbflow = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="hb-dbf-e2e-")
    path = os.path.join(tmp, "people.dbf")
    write_dbf(path, FIELDS, ROWS)
    out = fx.run_flow(hbflow, tmp, fx.fill("dbf_flow.hbs", {}))
    print(out)
    bad = []
    want_lines = ["open 0", "rows 5", "1:Alice     |Paris   |01", "5:Eve       |Kyiv    |01",
                  "lower-case name -1 []", "row 0 -2 []", "set amount 2", "set city 3", "set missing -1",
                  "set row 99 -2", "append 6", "append by index 7", "rows now 7 last amount [    45]",
                  "switch to missing -5", "read after failed switch -1"]
    for w in want_lines:
        if w not in out.splitlines():
            bad.append("missing line: " + w)
    # What dbfread reads back: the rewritten fields right-aligned and cut, the two appends.
    expect = [list(r) for r in ROWS]
    expect[1][2] = "42"
    expect[2][1] = "abcdefgh"
    expect.append(["Appended", "Lima", "45"])
    expect.append(["Second", "Lima", "45"])
    table = dbfread.DBF(path, raw=True)
    got = [[rec[n].decode().strip() for n, _, _ in FIELDS] for rec in table]
    if got != [[c.strip() for c in r] for r in expect]:
        bad.append("dbfread: %r" % got)
    raw = open(path, "rb").read()
    ver, yy, mm, dd, count, hsize, rsize = struct.unpack("<BBBBIHH", raw[:12])
    today = datetime.date.today()
    if (yy + 1900, mm, dd) != (today.year, today.month, today.day):
        bad.append("date bytes %d-%d-%d" % (yy, mm, dd))
    if count != 7 or len(raw) != hsize + 7 * rsize + 1 or raw[-1] != 0x1A:
        bad.append("layout: count %d size %d" % (count, len(raw)))
    # A value that fills the field is cut to its length and right-aligned when shorter.
    rec2 = raw[hsize + rsize: hsize + 2 * rsize]
    if rec2[19:25] != b"    42":
        bad.append("amount bytes %r" % rec2[19:25])
    return end(bad, tmp)


if __name__ == "__main__":
    sys.exit(main())
