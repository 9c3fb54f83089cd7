"""Random control-flow programs written twice: as a flow script and as python. Both print the same
text when the flow engine compiles, links and runs the constructs right."""
import random

VARS = ["v0", "v1", "v2", "v3"]


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)
        self.loop_id = 0
        self.hbs = []
        self.py = []

    def emit(self, depth, hbs, py=None, pydepth=None):
        if hbs is not None:
            self.hbs.append("    " * depth + hbs)
        if py is not None:
            self.py.append("    " * (pydepth if pydepth is not None else depth) + py)

    def cond(self):
        v = self.r.choice(VARS)
        k = self.r.randint(0, 6)
        op = self.r.choice(["<", ">", "==", "!=", "<=", ">="])
        if self.r.random() < 0.3:
            return "%s %% 2 == %d" % (v, k % 2), "%s %% 2 == %d" % (v, k % 2)
        return "%s %s %d" % (v, op, k), "%s %s %d" % (v, op, k)

    def simple(self, depth, pyd, in_loop):
        c = self.r.random()
        if in_loop and c < 0.08:
            self.emit(depth, "break;", "break", pyd)
        elif in_loop and c < 0.16:
            self.emit(depth, "continue;", "continue", pyd)
        elif c < 0.55:
            v = self.r.choice(VARS)
            k = self.r.randint(1, 3)
            self.emit(depth, "%s = %s + %d;" % (v, v, k), "%s = %s + %d" % (v, v, k), pyd)
        elif c < 0.75:
            t = "t%d" % self.r.randint(0, 9)
            self.emit(depth, 'Print("%s");' % t, 'out.append("%s")' % t, pyd)
        else:
            v = self.r.choice(VARS)
            self.emit(depth, "Print(%s);" % v, "out.append(str(%s))" % v, pyd)

    def block(self, depth, pyd, in_loop, level):
        n = self.r.randint(1, 4)
        for _ in range(n):
            self.statement(depth, pyd, in_loop, level)

    def braced(self, depth, pyd, in_loop, level):
        self.emit(depth, "{")
        self.block(depth + 1, pyd, in_loop, level)
        self.emit(depth, "}")

    def body(self, depth, pyd, in_loop, level):
        # A body with braces, or a single simple statement without.
        if self.r.random() < 0.3:
            self.simple(depth + 1, pyd, in_loop)
        else:
            self.braced(depth, pyd, in_loop, level)

    def statement(self, depth, pyd, in_loop, level):
        c = self.r.random()
        if level >= 3 or c < 0.45:
            self.simple(depth, pyd, in_loop)
        elif c < 0.65:
            h, p = self.cond()
            self.emit(depth, "if (%s)" % h, "if %s:" % p, pyd)
            self.body(depth, pyd + 1, in_loop, level + 1)
            for _ in range(self.r.randint(0, 2)):
                h, p = self.cond()
                self.emit(depth, "else if (%s)" % h, "elif %s:" % p, pyd)
                self.body(depth, pyd + 1, in_loop, level + 1)
            if self.r.random() < 0.5:
                self.emit(depth, "else", "else:", pyd)
                self.body(depth, pyd + 1, in_loop, level + 1)
        elif c < 0.77:
            i = "i%d" % self.loop_id
            self.loop_id += 1
            k = self.r.randint(0, 4)
            self.emit(depth, "for (%s = 0; %s < %d; %s++)" % (i, i, k, i), "for %s in range(%d):" % (i, k), pyd)
            self.body(depth, pyd + 1, True, level + 1)
        elif c < 0.87:
            w = "w%d" % self.loop_id
            self.loop_id += 1
            k = self.r.randint(0, 4)
            self.emit(depth, "%s = 0;" % w, "%s = 0" % w, pyd)
            self.emit(depth, "while (%s < %d)" % (w, k), "while %s < %d:" % (w, k), pyd)
            self.emit(depth, "{")
            self.emit(depth + 1, "%s++;" % w, "%s += 1" % w, pyd + 1)
            self.block(depth + 1, pyd + 1, True, level + 1)
            self.emit(depth, "}")
        elif c < 0.93:
            ch = "c%d" % self.loop_id
            self.loop_id += 1
            text = "".join(self.r.choice("abc") for _ in range(self.r.randint(0, 3)))
            self.emit(depth, 'for (%s in "%s")' % (ch, text), 'for %s in "%s":' % (ch, text), pyd)
            self.emit(depth, "{")
            self.emit(depth + 1, "Print(%s);" % ch, "out.append(%s)" % ch, pyd + 1)
            self.block(depth + 1, pyd + 1, True, level + 1)
            self.emit(depth, "}")
        else:
            v = self.r.choice(VARS)
            values = self.r.sample(range(0, 6), self.r.randint(1, 3))
            self.emit(depth, "switch (%s)" % v)
            self.emit(depth, "{")
            first = True
            for val in values:
                labels = [val]
                self.emit(depth + 1, "case (%d)" % val, "%s %s == %d:" % ("if" if first else "elif", v, val), pyd)
                first = False
                self.braced(depth + 1, pyd + 1, in_loop, level + 1)
            if self.r.random() < 0.5:
                self.emit(depth + 1, "default()", "else:", pyd)
                self.braced(depth + 1, pyd + 1, in_loop, level + 1)
            self.emit(depth, "}")

    def program(self):
        for v in VARS:
            self.emit(0, "%s = %d;" % (v, self.r.randint(0, 5)), "%s = %s" % (v, "%d"))
        # the python initial values mirror the flow's
        inits = [int(l.split("=")[1].strip(" ;")) for l in self.hbs]
        self.py = ["%s = %d" % (v, k) for v, k in zip(VARS, inits)]
        self.py.insert(0, "out = []")
        for _ in range(self.r.randint(3, 7)):
            self.statement(0, 0, False, 0)
        self.emit(0, 'Print("|");', 'out.append("|")')
        self.emit(0, "return(0);")
        self.py.append('print("".join(out), end="")')
        return "\n".join(self.hbs) + "\n", "\n".join(self.py) + "\n"
