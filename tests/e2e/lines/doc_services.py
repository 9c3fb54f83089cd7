#!/usr/bin/env python3
"""The whole services of docs/flow-language.md (```hbs-service blocks), each run as the page has
it on two SIP lines of the program: sipp places 4 calls in a row, each after the previous ended
(scenarios/uac_doc_caller.xml, the caller of "Examples in a call"); every call must be answered
and leave what the page's "→" line says (docexamples.py: "`FILE` gets a line containing "TEXT"
for each call"). A service whose lines stop taking calls after their first fails here. The
program's folder holds the examples' files (docfixture.make_fixture) and the prompts the page's
services play (PROMPTS); a failure names the page's line.

Usage: doc_services.py BIN_DIR"""
import os
import sys
import tempfile

from doc_caller import DOCS, PAGE, Caller
from harness import Program, end, log_text, need, remove, wait_until

sys.path.insert(0, DOCS)
import docexamples  # noqa: E402
import docfixture  # noqa: E402

CALLS = 4
# The prompts in prompts/ and the digit voices in prompts/en/ (the menu's), seconds each.
PROMPTS = {"welcome": 0.4, "menu": 0.3, "message": 0.3, "timeout": 0.3, "invalid": 0.3, "goodbye": 0.3}

need("sipp", "sox")
bin_dir = sys.argv[1]
services = [e for e in docexamples.read_examples(PAGE) if e.service]
failed = [f"{e.where} ({e.title}): {e.error}" for e in services if e.error]
if not services:
    failed.append("the page holds no ```hbs-service block")


def run(ex):
    """What differs from the page for one service."""
    work = tempfile.mkdtemp(prefix="hbdoc_service_")
    docfixture.make_fixture(work)
    for name, secs in PROMPTS.items():
        docfixture.tone_wav(os.path.join(work, "prompts", name + ".wav"), secs, 600)
    os.makedirs(os.path.join(work, "prompts", "en"))
    for d in range(10):
        docfixture.tone_wav(os.path.join(work, "prompts", "en", f"{d}.wav"), 0.1, 400 + 50 * d)
    caller = Caller(work)
    try:
        prog = Program(bin_dir, work, ex.script()[0], lines="0-1")
    except SystemExit:
        errors = [m for m in docexamples.compile_report(work, 0)[0] if m.startswith("[Error]")]
        return errors or ["the program did not start its lines"], work
    errors = []
    try:
        ok, bad, reasons = caller.call(prog, CALLS, 10, 1, 60)
        print(f"{ex.where}: {ok} calls ended well, {bad} failed {reasons}")
        if ok != CALLS:
            errors.append(f"{CALLS} calls in a row on 2 lines: {ok} answered and ended well, {bad} failed ({reasons})")
            print(log_text(work)[-2000:])
        # The record of the last call is written after its hang-up.
        wait_until(lambda: not ex.check("", work, CALLS), 10)
        errors += ex.check("", work, CALLS)
    finally:
        rc = prog.stop()
    if rc != 0:
        errors.append(f"the program's exit code {rc} on SIGTERM")
    return errors, work


for ex in services:
    if ex.error:
        continue
    errors, work = run(ex)
    failed += [f"{ex.where} ({ex.title}): {e}" for e in errors]
    if errors:
        print("work folder kept:", work)
    else:
        remove(work)
end(failed, None, f"{len(services)} services, {CALLS} calls each")
