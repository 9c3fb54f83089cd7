#!/usr/bin/env python3
"""Every example of the language part of docs/flow-language.md compiles as it stands: each fenced
block before the keyword list is written to a file of its own and compiled by hbflow (--dump-links
compiles without running); a block that draws a compile error or warning fails the test.

Usage: flow_examples.py HBFLOW SOURCE_DIR"""
import os
import re
import subprocess
import sys
import tempfile

hbflow, top = sys.argv[1], sys.argv[2]
with open(os.path.join(top, "docs", "flow-language.md"), encoding="utf-8") as f:
    language = f.read().split("\n## Keywords\n")[0]
blocks = re.findall(r"^```[a-z-]*\n(.*?)^```", language, re.S | re.M)
if len(blocks) < 5:
    sys.exit(f"FAIL: only {len(blocks)} examples found in the language part")
work = tempfile.mkdtemp(prefix="hbflow_doc_")
failed = 0
for i, text in enumerate(blocks):
    name = f"example{i}.hbs"
    with open(os.path.join(work, name), "w", encoding="gbk") as f:
        f.write(text)
    r = subprocess.run([hbflow, "--dump-links", name, "0"], cwd=work, capture_output=True, timeout=60)
    report = ""
    path = os.path.join(work, "errmsg0.txt")   # written when there is something to report
    if os.path.exists(path):
        with open(path, "rb") as f:
            report = f.read().decode("gbk", "replace")
        os.remove(path)
    messages = [ln for ln in report.splitlines() if ln.startswith("[")]
    warnings = [int(n) for n in re.findall("\u603b\u8b66\u544a\u6570: (\\d+)", report)]
    if r.returncode != 0 or messages or any(warnings):
        failed += 1
        print(f"FAIL: example {i} (first line: {text.splitlines()[0]!r}): exit {r.returncode}")
        for m in messages:
            print("   ", m)
print(f"{len(blocks) - failed} of {len(blocks)} examples compile")
sys.exit(1 if failed else 0)
