#!/usr/bin/env python3
"""Acceptance run of the hbflow test tool.

1. Fixture scripts with compile errors: exit status 2 and the exact report (GBK) of each.
2. Clean and warning-only scripts: no report, the flow runs.
3. Maps (integer, text and other keys): the printed dumps, key walks and reads by position, and
   no map left once the flow is gone.
4. A generated script of random int, double and string operations: what hbflow prints equals
   what this file computes with the language's rules (C truncation, the "3." text of doubles,
   string comparison as unsigned bytes, 32-bit wrap-around).
5. The command line: --help prints the usage to standard output and exits 0; options may come
   after SCRIPT as well as before it; an unknown option or a LINE that is no number is refused
   with the usage on standard error and status 1.
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

HBFLOW = os.path.abspath(sys.argv[1])
FIXTURES = sys.argv[2]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(workdir, script, env=None):
    e = dict(os.environ)
    if env:
        e.update(env)
    p = subprocess.run([HBFLOW, script, "1"], cwd=workdir, capture_output=True, timeout=60, env=e)
    return p


def read(path):
    with open(path, "rb") as f:
        return f.read()


def fixtures(work):
    for name in ["statements", "expressions", "blocks", "blocks2", "include"]:
        for f in ("errmsg1.txt", "_stdout1.txt"):
            if os.path.exists(os.path.join(work, f)):
                os.remove(os.path.join(work, f))
        p = run(work, name + ".hbs")
        check(p.returncode == 2, f"{name}: exit status {p.returncode}, want 2")
        report = read(os.path.join(work, "errmsg1.txt")).decode("gbk")
        report = re.sub(r"编译时间: [0-9.]+秒", "编译时间: T秒", report)
        want = read(os.path.join(FIXTURES, name + ".expected")).decode("utf-8")
        check(report == want, f"{name}: report differs:\n{report}\n--- want ---\n{want}")
        check(not os.path.exists(os.path.join(work, "_stdout1.txt")), f"{name}: a failed flow must not run")

    os.path.exists(os.path.join(work, "errmsg1.txt")) and os.remove(os.path.join(work, "errmsg1.txt"))
    p = run(work, "clean.hbs")
    check(p.returncode == 0, f"clean: exit status {p.returncode}")
    check(not os.path.exists(os.path.join(work, "errmsg1.txt")), "clean: no report expected")
    check(read(os.path.join(work, "_stdout1.txt")) == b"2", "clean: output")

    for name in ["maps", "textkeys"]:
        p = run(work, name + ".hbs", {"HBFLOW_MAP_CHECK": "1"})
        check(p.returncode == 0, f"{name}: exit status {p.returncode}")
        out = os.path.join(FIXTURES, name + ".out")
        check(read(os.path.join(work, "_stdout1.txt")) == read(out), f"{name}: output")
        check(b"maps left: 0" in p.stderr, f"{name}: registry not empty: {p.stderr!r}")


# ---- the language's value rules ----
INT_MIN, INT_MAX = -2 ** 31, 2 ** 31 - 1


def wrap(x):
    return ((x + 2 ** 31) % 2 ** 32) - 2 ** 31


def sat(x):
    return max(INT_MIN, min(INT_MAX, x))


def dbl_text(v):
    s = "%f" % v
    if "." in s:
        s = s.rstrip("0")
    return s.encode()


def scan_int(b):
    m = re.match(rb"[ \t\n\r\f\v]*([+-]?)([0-9]*)", b)
    if not m.group(2):
        return 0
    v = int(m.group(2))
    return sat(-v if m.group(1) == b"-" else v)


def scan_double(b):
    m = re.match(rb"[ \t\n\r\f\v]*([+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?)", b)
    return float(m.group(1)) if m else 0.0


def to_int(v):
    t, x = v
    if t == "d":
        if x != x:
            return 0
        return sat(int(x)) if abs(x) < 2 ** 40 else (INT_MAX if x > 0 else INT_MIN)
    if t == "s":
        return scan_int(x)
    return x


def to_double(v):
    t, x = v
    if t == "i":
        return float(x)
    if t == "s":
        return scan_double(x)
    return x


def text(v):
    t, x = v
    if t == "s":
        return x
    if t == "i":
        return str(x).encode()
    return dbl_text(x)


class Undefined(Exception):
    pass


def equals(a, b):
    if a[0] == "d" or b[0] == "d":
        return int(to_double(a) == to_double(b))
    if a[0] == "i" or b[0] == "i":
        return int(to_int(a) == to_int(b))
    return int(a[1] == b[1])


def greater(a, b):
    if a[0] == "d" or b[0] == "d":
        return int(to_double(a) > to_double(b))
    if a[0] == "i" or b[0] == "i":
        return int(to_int(a) > to_int(b))
    return int(a[1] > b[1])   # bytes compare as unsigned values


def less(a, b):
    if a[0] == "d" or b[0] == "d":
        return int(to_double(a) < to_double(b))
    if a[0] == "i" or b[0] == "i":
        return int(to_int(a) < to_int(b))
    return int(a[1] < b[1])


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def binop(op, a, b):
    ta, tb = a[0], b[0]
    if op == "+":
        if ta == "s":
            r = a[1] + text(b)
            if len(r) > 300:
                raise Undefined()
            return ("s", r)
        if ta == "d" or tb == "d":
            return ("d", to_double(a) + to_double(b))
        return ("i", wrap(to_int(a) + to_int(b)))
    if op == "-":
        if ta == "d" or tb == "d":
            return ("d", to_double(a) - to_double(b))
        if ta == "i" or tb == "i":
            return ("i", wrap(to_int(a) - to_int(b)))
        raise Undefined()
    if op == "*":
        if ta == "s" and tb == "i":
            if b[1] > 4:
                raise Undefined()
            return ("s", a[1] * max(b[1], 0))
        if ta == "d" or tb == "d":
            return ("d", to_double(a) * to_double(b))
        if ta == "i" or tb == "i":
            return ("i", wrap(to_int(a) * to_int(b)))
        raise Undefined()
    if op == "/":
        if ta == "d" or tb == "d":
            y = to_double(b)
            if -0.001 <= y <= 0.001:
                raise Undefined()
            return ("d", to_double(a) / y)
        if ta == "i" or tb == "i":
            y = to_int(b)
            if y == 0:
                raise Undefined()
            return ("i", wrap(trunc_div(to_int(a), y)))
        raise Undefined()
    if op == "%":
        y = to_int(b)
        if y == 0:
            raise Undefined()
        x = to_int(a)
        return ("i", 0 if y == -1 else x - y * trunc_div(x, y))
    if op == "==":
        return ("i", equals(a, b))
    if op == "!=":
        return ("i", 1 - equals(a, b))
    if op == ">":
        return ("i", greater(a, b))
    if op == "<":
        return ("i", less(a, b))
    if op == ">=":
        return ("i", int(greater(a, b) or equals(a, b)))
    if op == "<=":
        return ("i", int(less(a, b) or equals(a, b)))
    if op == "&&":
        return ("i", int(to_int(a) != 0 and to_int(b) != 0))
    if op == "||":
        return ("i", int(to_int(a) != 0 or to_int(b) != 0))
    if op == "&":
        return ("i", to_int(a) & to_int(b))
    if op == "|":
        return ("i", to_int(a) | to_int(b))
    if op == "^":
        return ("i", to_int(a) ^ to_int(b))
    if op == "<<":
        return ("i", wrap(to_int(a) << (to_int(b) & 31)))
    if op == ">>":
        return ("i", to_int(a) >> (to_int(b) & 31))
    raise AssertionError(op)


def unop(op, a):
    if op == "-":
        if a[0] == "i":
            return ("i", wrap(-a[1]))
        if a[0] == "d":
            return ("d", -a[1])
        raise Undefined()
    if op == "!":
        return ("i", int(to_int(a) == 0))
    if op == "~":
        return ("i", wrap(~to_int(a)))
    raise AssertionError(op)


LEVEL = {"||": 1, "&&": 1, "&": 2, "^": 2, "|": 2, "==": 3, "!=": 3, ">": 3, "<": 3, ">=": 3, "<=": 3,
         "<<": 4, ">>": 4, "+": 5, "-": 5, "*": 6, "/": 6, "%": 6}
ARITH = ["+", "-", "*", "/", "%"] * 4 + ["+"] * 4
OTHER = ["==", "!=", ">", "<", ">=", "<=", "&&", "||", "&", "|", "^", "<<", ">>"]
GBK_WORDS = [b"\xd6\xd0", b"\xce\xc4", b"\xc4\xe3"]   # three Chinese characters


def rand_literal(rng):
    k = rng.random()
    if k < 0.4:
        v = rng.choice([rng.randint(-20, 20), rng.randint(-100000, 100000), rng.randint(0, 40)])
        return ("i", v), str(v).encode()
    if k < 0.7:
        v = rng.randint(-800, 800) / 8.0
        return ("d", v), ("%.3f" % v).encode()
    parts = []
    for _ in range(rng.randint(0, 4)):
        parts.append(rng.choice([b"1", b"2", b"7", b"12", b".5", b"3.", b"a", b"b", b"x", b"z"] + GBK_WORDS))
    s = b"".join(parts)
    return ("s", s), b'"' + s + b'"'


class Gen:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.vars = {}   # name -> value

    def operand(self):
        if self.vars and self.rng.random() < 0.5:
            name = self.rng.choice(sorted(self.vars))
            return ("leaf", self.vars[name], name.encode(), False)
        v, t = rand_literal(self.rng)
        neg = t.startswith(b"-")
        return ("leaf", v, t, neg)

    def expr(self, depth):
        if depth == 0 or self.rng.random() < 0.3:
            node = self.operand()
            if self.rng.random() < 0.1:
                op = self.rng.choice(["-", "!", "~"])
                val = unop(op, node[1])
                inner = b"(" + node[2] + b")" if node[3] else node[2]
                return ("un", val, op.encode() + inner, False)
            return node
        op = self.rng.choice(ARITH if self.rng.random() < 0.7 else OTHER)
        left = self.expr(depth - 1)
        right = self.expr(depth - 1)
        val = binop(op, left[1], right[1])
        lt = self.wrap_child(left, op, False)
        rt = self.wrap_child(right, op, True)
        return ("bin", val, lt + b" " + op.encode() + b" " + rt, False, op)

    @staticmethod
    def wrap_child(child, op, is_right):
        if child[0] == "bin":
            cl, pl = LEVEL[child[4]], LEVEL[op]
            if cl < pl or (is_right and cl == pl):
                return b"(" + child[2] + b")"
        return child[2]

    def statement(self, index):
        for _ in range(200):
            try:
                e = self.expr(self.rng.randint(1, 3))
            except Undefined:
                continue
            name = "v%d" % (index if self.rng.random() < 0.8 or not self.vars else self.rng.randint(0, index))
            self.vars[name] = e[1]
            return name, e
        raise RuntimeError("no statement")


def count_ops(text):
    return len(re.findall(rb" (?:\+|-|\*|/|%|==|!=|>=|<=|>|<|&&|\|\||&|\||\^|<<|>>) ", text))


def oracle(work, seed, statements):
    g = Gen(seed)
    script = [b"// generated"]
    want = []
    ops = 0
    for i in range(statements):
        name, e = g.statement(i)
        body = e[2]
        if body[:2] in (b"~(", b"!("):
            # 'x = ~(' reads as a call of a command named "~": keep the statement an expression.
            body = b"(" + body + b")"
        script.append(name.encode() + b" = " + body + b";")
        script.append(b"Print(" + name.encode() + b")")
        script.append(b'Print("|")')
        want.append(text(e[1]))
        ops += max(count_ops(e[2]), 1)
    path = os.path.join(work, "gen%d.hbs" % seed)
    with open(path, "wb") as f:
        f.write(b"\r\n".join(script) + b"\r\n")
    out = os.path.join(work, "_stdout1.txt")
    if os.path.exists(out):
        os.remove(out)
    p = run(work, os.path.basename(path))
    report = os.path.join(work, "errmsg1.txt")
    check(p.returncode == 0, "generated script %d did not compile: %s" % (
        seed, read(report).decode("gbk", "replace") if os.path.exists(report) else p.stderr))
    got = read(out).split(b"|")[:-1] if os.path.exists(out) else []
    check(ops >= 200, "only %d operations generated" % ops)
    for i, (g_, w) in enumerate(zip(got, want)):
        if g_ != w:
            check(False, "seed %d statement %d: %s\n  hbflow %r, python %r" % (seed, i, script[1 + 3 * i], g_, w))
            break
    check(len(got) == len(want), "seed %d: %d results, want %d" % (seed, len(got), len(want)))


def command_line(work):
    def tool(*args):
        return subprocess.run([HBFLOW, *args], cwd=work, capture_output=True, timeout=60)

    p = tool("--help")
    check(p.returncode == 0 and p.stdout.startswith(b"usage: hbflow") and not p.stderr,
          f"--help: status {p.returncode}, stdout {p.stdout[:40]!r}, stderr {p.stderr[:80]!r}")
    before = tool("--dump-links", "clean.hbs", "1")
    after = tool("clean.hbs", "1", "--dump-links")
    check(before.returncode == 0 and before.stdout and after.returncode == 0 and after.stdout == before.stdout,
          f"--dump-links after SCRIPT LINE as before them: {before.returncode}, {after.returncode}")
    for args in (("--bogus", "clean.hbs"), ("clean.hbs", "one"), ("clean.hbs", "1", "--hangup-after", "soon"), ()):
        p = tool(*args)
        check(p.returncode == 1 and b"usage: hbflow" in p.stderr and not p.stdout,
              f"{args}: refused with the usage on stderr (status {p.returncode})")


def main():
    work = tempfile.mkdtemp(prefix="hbflow.")
    try:
        for f in os.listdir(FIXTURES):
            shutil.copy(os.path.join(FIXTURES, f), work)
        fixtures(work)
        command_line(work)
        for seed in (1, 2, 3):
            oracle(work, seed, 250)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("hbflow acceptance: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
