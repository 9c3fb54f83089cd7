#!/usr/bin/env python3
"""The examples of docs/flow-language.md compile as they stand, compiled by hbflow (--dump-links
compiles without running):
 - every fenced block of the language part, as a script of its own;
 - every keyword's "Example:" line, all in one script (the compiler reports each line's errors)
   after a line "name = 0" for each variable they name and an empty script function for the
   keywords that take one, so that a wrong argument count, a command inside a condition or any
   other compile error in an example fails the test.
A compile error or warning fails the test. Statement keywords (if, while, ...) are left to the
language part's blocks.

Usage: flow_examples.py HBFLOW SOURCE_DIR"""
import os
import re
import subprocess
import sys
import tempfile

hbflow, top = os.path.abspath(sys.argv[1]), sys.argv[2]
with open(os.path.join(top, "docs", "flow-language.md"), encoding="utf-8") as f:
    doc = f.read()
language, _, keywords = doc.partition("\n## Keywords\n")
work = tempfile.mkdtemp(prefix="hbflow_doc_")

# Keywords whose argument names a script function, with that function's parameter count.
FUNCTION_ARG = {"StartTimer(": 0, "StopTimer(": 0, "SetOnSipGetAccPwd(": 3, "SetOnSipGetAccPwdIp(": 4,
                "SetOnSipRegisterNotify(": 4}
STATEMENT = re.compile(r"^(if|else|while|for|switch|case|default|function|return|const|#include|\{|\}|break|continue)\b"
                       r"|^[{}]$|^(OnDisconn|OnSysQuit|Close)\(\)$")
FIXED = {"NULL", "true", "false", "_lineNo", "_lineType", "_linesCount", "_hbsFile", "_hbsDir", "_retVal", "_tempVal"}


def compile_errors(text):
    """hbflow's messages for the script text (empty when it compiles cleanly)."""
    with open(os.path.join(work, "example.hbs"), "w", encoding="gbk") as f:
        f.write(text)
    report_path = os.path.join(work, "errmsg0.txt")   # written when there is something to report
    if os.path.exists(report_path):
        os.remove(report_path)
    r = subprocess.run([hbflow, "--dump-links", "example.hbs", "0"], cwd=work, capture_output=True, timeout=60)
    report = ""
    if os.path.exists(report_path):
        with open(report_path, "rb") as f:
            report = f.read().decode("gbk", "replace")
    messages = [ln for ln in report.splitlines() if ln.startswith("[")]
    warnings = [int(n) for n in re.findall("\u603b\u8b66\u544a\u6570: (\\d+)", report)]
    if r.returncode != 0 and not messages:
        messages.append(f"hbflow exit {r.returncode}")
    if any(warnings) and not messages:
        messages.append("a warning")
    return messages


def keyword_script(examples):
    """One script of every keyword example, one per line, after a line "name = 0" for each
    variable they name and an empty script function for each function argument; and the
    script line of each example."""
    names, functions, lines = set(), {}, []
    for keyword, line in examples:
        code = re.sub(r'"(\\.|[^"\\])*"', '""', line)
        called = set(re.findall(r"([A-Za-z_]\w*)\s*\(", code))
        used = set(re.findall(r"[A-Za-z_]\w*", code)) - called - FIXED
        if keyword in FUNCTION_ARG:
            fn = re.search(r"\(\s*(\w+)", line).group(1)
            functions[fn] = FUNCTION_ARG[keyword]
            used.discard(fn)
        names |= used
    head = ""
    for fn, count in sorted(functions.items()):
        params = ", ".join(f"p{i}" for i in range(count))
        head += f"function {fn}({params})\n{{\n    return(0)\n}}\n"
    head += "".join(f"{n} = 0\n" for n in sorted(names - set(functions)))
    first = head.count("\n") + 1
    return head + "".join(line + "\n" for _, line in examples), first


failed = 0
blocks = re.findall(r"^```[a-z-]*\n(.*?)^```", language, re.S | re.M)
for i, text in enumerate(blocks):
    for m in compile_errors(text):
        failed += 1
        print(f"FAIL: language example {i} (first line {text.splitlines()[0]!r}): {m}")
examples = []
keyword = None
for ln in keywords.split("\n"):
    head = re.match(r"^#### `([^`]+)`", ln)
    if head:
        keyword = head.group(1)
        continue
    ex = re.match(r"^Example: `(.*)`$", ln)
    if ex and keyword and not STATEMENT.match(ex.group(1).strip()):
        examples.append((keyword, ex.group(1)))
script, first = keyword_script(examples)
for m in compile_errors(script):
    at = re.match(r"\[\w+\]example\.hbs\((\d+)\)", m)
    n = int(at.group(1)) - first if at else -1
    failed += 1
    where = f"the example of {examples[n][0]}: {examples[n][1]}" if 0 <= n < len(examples) else "the keyword examples"
    print(f"FAIL: {where}: {m}")
if len(blocks) < 5 or len(examples) < 250:
    sys.exit(f"FAIL: only {len(blocks)} language examples and {len(examples)} keyword examples found")
print(f"{len(blocks)} language examples and {len(examples)} keyword examples compiled, {failed} failures")
sys.exit(1 if failed else 0)
