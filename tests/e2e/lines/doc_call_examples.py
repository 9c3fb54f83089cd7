#!/usr/bin/env python3
"""The examples of docs/flow-language.md that run in a call ("Example (in a call): ..." and
```hbs-call blocks), each on a SIP line of the program during a call from sipp, compared with the
results the page gives (docexamples.py reads the page and writes each example's script).

Example i runs on line i: WaitRing(1) answers, the example runs, its values are printed, the
flow hangs up and ends with return(0), so that the line takes no second call. sipp places one
call for each line, all of them at once (scenarios/uac_doc_caller.xml: the caller that the page
describes under "Examples in a call"); each line's Print output is compared once its flow got to
its end. The program's folder is the examples' folder (docfixture.make_fixture). A failure names
the page's line.

Usage: doc_call_examples.py BIN_DIR [FILTER]   (FILTER: a regular expression on the keyword or
section, to run some examples only)"""
import os
import re
import sys
import tempfile
import time

from doc_caller import DOCS, PAGE, Caller
from harness import Program, check, end, log_text, need, wait_until

sys.path.insert(0, DOCS)
import docexamples  # noqa: E402
import docfixture  # noqa: E402

# Calls placed a second: the program answers them all at once (each line loads in about 60 ms,
# and a call takes a line in a few ms), and sipp's calls of 5 s overlap at that rate.
RATE = 20

need("sipp", "sox")
bin_dir = sys.argv[1]
only = re.compile(sys.argv[2]) if len(sys.argv) > 2 else None
examples = [e for e in docexamples.read_examples(PAGE) if e.in_call and not e.service]
if only:
    examples = [e for e in examples if only.search(e.title)]
failed = [f"{e.where} ({e.title}): {e.error}" for e in examples if e.error]
examples = [e for e in examples if not e.error]
check(examples, "the page holds examples in a call")
# The examples share the program's folder: two that look at one file would see each other's.
files = {}
for e in examples:
    for r in e.results:
        if r.kind.startswith("file-"):
            if r.what in files and files[r.what] is not e:
                failed.append(f"{e.where} ({e.title}): `{r.what}` is looked at by {files[r.what].where} too")
            files[r.what] = e

work = tempfile.mkdtemp(prefix="hbdoc_call_")
docfixture.make_fixture(work)
caller = Caller(work)
flows = {f"ex{i}.hbs": e.script()[0] for i, e in enumerate(examples)}
lists = [f"{i}=ex{i}.hbs" for i in range(len(examples))]
try:
    prog = Program(bin_dir, work, flows=flows, lists=lists)
except SystemExit:
    # A line whose flow did not compile: hbflow (docs_flow_examples) says more.
    for i, e in enumerate(examples):
        errors = docexamples.compile_errors(work, i)
        if errors:
            failed.append(f"{e.where} ({e.title}): {errors[0]}")
    end(failed or ["the program did not start its lines"])

try:
    start = time.monotonic()
    ok, bad, reasons = caller.call(prog, len(examples), RATE, len(examples), 40)
    print(f"sipp: {ok} calls ended well, {bad} failed {reasons} ({time.monotonic() - start:.1f} s)")
    if bad or ok != len(examples):
        failed.append(f"the caller's {len(examples)} calls: {ok} ended well, {bad} failed ({reasons})")
    # Each flow prints END just before its return(0).
    wait_until(lambda: all(docexamples.END in prog.stdout_of(i) for i in range(len(examples))), 10)
finally:
    rc = prog.stop()
if rc != 0:
    failed.append(f"the program's exit code {rc} on SIGTERM")

unfinished = False
for i, e in enumerate(examples):
    printed = ""
    path = os.path.join(work, f"_stdout{i}.txt")
    if os.path.exists(path):
        with open(path, "rb") as f:
            printed = f.read().decode("gbk", "replace")
    if docexamples.END not in printed:
        unfinished = True
        failed.append(f"{e.where} ({e.title}): the flow of line {i} did not get to the example's end (no call "
                      f"reached the line, or the example waits yet or ended the flow); it printed {printed!r}")
        continue
    for err in e.check(printed.replace(docexamples.END, ""), work):
        failed.append(f"{e.where} ({e.title}): {err}")
if unfinished or bad or ok != len(examples):
    print(log_text(work)[-3000:])
end(failed, work, f"{len(examples)} examples in a call")
