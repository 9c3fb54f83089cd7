#!/usr/bin/env python3
"""Model of one program-wide message queue under a seeded random sequence of operations.

Writes the flow script that runs the operations and the text it must print:
    msg_model.py SEED SCRIPT EXPECTED
Messages carry (type, id, a, b); the queue is ordered by one or two columns chosen at random.
"""
import random
import sys

Q = 9


def main():
    seed, script_path, expected_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    rnd = random.Random(seed)
    lines = ["s = 0", "t = 0", "f = 0", "c = 0", "g = 0", "n = 0"]
    out = []
    # Order columns: (column, descending); column -1 is the type.
    cols = []
    for col in rnd.sample([-1, 1, 2], rnd.randint(1, 2)):
        desc = rnd.random() < 0.5
        cols.append((col, desc))
        lines.append("SetMsgOrderBy(-1, %d, %d, %d)" % (Q, col, 1 if desc else 0))
    queue = []

    def value(m, col):
        return m["type"] if col < 0 else m["f"][col]

    def resort():
        for col, desc in reversed(cols):
            queue.sort(key=lambda m: value(m, col), reverse=desc)

    def show(m, got):
        out.append("%d:%d," % (got, m["f"][0] if got else -1))

    next_id = 0
    for _ in range(400):
        op = rnd.random()
        if op < 0.55:
            m = {"type": rnd.randint(0, 2), "f": [next_id, rnd.randint(0, 4), rnd.randint(0, 3)]}
            next_id += 1
            lines += ["SetMsgField(0, %d)" % m["f"][0], "SetMsgField(1, %d)" % m["f"][1],
                      "SetMsgField(2, %d)" % m["f"][2], "SendMsg(-1, %d, %d, 3)" % (Q, m["type"])]
            queue.append(m)
            resort()
            continue
        field, val = rnd.randint(0, 2), rnd.randint(0, 4)
        if op < 0.7:
            lines += ["GetMsgNumForField(-1, %d, %d, %d, n)" % (Q, field, val), 'Print("" + n + ",")']
            out.append("%d," % sum(1 for m in queue if m["f"][field] == val))
        elif op < 0.85:
            lines += ["f = -1", "RecvMsgForField(-1, %d, %d, %d, s, t, f, c, g)" % (Q, field, val),
                      'Print("" + g + ":" + f + ",")']
            hit = next((m for m in queue if m["f"][field] == val), None)
            if hit:
                queue.remove(hit)
            show(hit, hit is not None)
        elif op < 0.95:
            lines += ["f = -1", "RecvMsg(-1, %d, s, t, f, c, g)" % Q, 'Print("" + g + ":" + f + ",")']
            hit = queue.pop(0) if queue else None
            show(hit, hit is not None)
        else:
            typ = rnd.randint(0, 2)
            lines += ["n = ClearMsgForType(-1, %d, %d)" % (Q, typ), 'Print("" + n + ",")']
            before = len(queue)
            queue[:] = [m for m in queue if m["type"] != typ]
            out.append("%d," % (before - len(queue)))
    for m in list(queue):
        lines += ["f = -1", "RecvMsg(-1, %d, s, t, f, c, g)" % Q, 'Print("" + g + ":" + f + ",")']
        show(m, True)
    queue.clear()
    with open(script_path, "w") as fh:
        fh.write("\n".join(lines) + "\n")
    with open(expected_path, "w") as fh:
        fh.write("".join(out))


if __name__ == "__main__":
    main()
