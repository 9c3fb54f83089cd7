#!/usr/bin/env python3
"""tools/include_cycles.py against small trees: a circle through a source file is found and
shown, a one-way tree passes, and --headers-only counts headers alone."""
import os
import subprocess
import sys
import tempfile

tool = sys.argv[1]


def run(files, *args):
    with tempfile.TemporaryDirectory() as d:
        for name, text in files.items():
            path = os.path.join(d, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        r = subprocess.run([sys.executable, tool, *args, d], capture_output=True, text=True)
        return r.returncode, r.stdout


failed = []


def check(what, cond):
    if not cond:
        failed.append(what)


# A.h -> sub/B.h (a subfolder), sub/B.cpp -> A.h: a circle only through the source file.
circle = {"A.h": '#include "sub/B.h"\n', "A.cpp": '#include "A.h"\n',
          "sub/B.h": "#pragma once\n", "sub/B.cpp": '#include "B.h"\n#include "../A.h"\n',
          "C.h": '#include "A.h"\n#include <vector>\n#include "missing.h"\n'}
rc, out = run(circle)
check("circle found", rc == 1 and "include cycle among:" in out)
check("circle members", "/A," in out and "sub/B" in out and "/C" not in out.split("\n")[0])
check("circle lines shown", 'sub/B.cpp:2: #include "../A.h"' in out and 'A.h:1: #include "sub/B.h"' in out)
rc, out = run(circle, "--headers-only")
check("headers only: no circle", rc == 0 and out == "")
one_way = dict(circle)
one_way["sub/B.cpp"] = '#include "B.h"\n'
rc, out = run(one_way)
check("one-way tree passes", rc == 0 and out == "")
# Three components around a circle, headers only.
ring = {"X.h": '#include "Y.h"\n', "Y.h": '#include "Z.h"\n', "Z.h": '  #  include "X.h"\n'}
rc, out = run(ring)
check("ring of three", rc == 1 and out.count(".h:1: ") == 3)

print("\n".join("FAIL: " + f for f in failed) or "ok")
sys.exit(1 if failed else 0)
