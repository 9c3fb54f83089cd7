#!/usr/bin/env python3
"""Runs the examples of docs/flow-language.md under hbflow and compares what each gives with the
results the page shows for it (docexamples.py says how the page writes them). Each example runs
as a flow of its own on line 0, in a folder of its own that holds the files the page lists
(docfixture.make_fixture); the examples marked to run in a call and the services are only
compiled here (the e2e tests doc_call_examples.py and doc_services.py run them on SIP lines). A
compile error or a result that differs fails the test, naming the page's line.

Usage: flow_examples.py HBFLOW SOURCE_DIR [FILTER]   (FILTER: a regular expression on the keyword
or section, to run some examples only)"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import docexamples  # noqa: E402
import docfixture  # noqa: E402


def run_one(hbflow, fixture, work, n, ex):
    if ex.error:
        return [ex.error]
    folder = os.path.join(work, f"ex{n}")
    shutil.copytree(fixture, folder)
    script, first = ex.script()
    with open(os.path.join(folder, "example.hbs"), "wb") as f:
        f.write(script.encode("gbk"))
    args = [hbflow] + (["--dump-links"] if ex.in_call else []) + ["example.hbs", "0"]
    try:
        r = subprocess.run(args, cwd=folder, capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return ["hbflow ran over 60 s"]
    errors = docexamples.compile_errors(folder)
    if errors or r.returncode != 0:
        return errors or [f"hbflow exit {r.returncode}: {r.stderr.decode('utf-8', 'replace').strip()}"]
    if ex.in_call:
        return []
    out = os.path.join(folder, "_stdout0.txt")
    printed = ""
    if os.path.exists(out):
        with open(out, "rb") as f:
            printed = f.read().decode("gbk", "replace")
    return ex.check(printed, folder)


def main():
    hbflow, top = os.path.abspath(sys.argv[1]), sys.argv[2]
    only = re.compile(sys.argv[3]) if len(sys.argv) > 3 else None
    examples = docexamples.read_examples(os.path.join(top, "docs", "flow-language.md"))
    if only:
        examples = [e for e in examples if only.search(e.title)]
    work = tempfile.mkdtemp(prefix="hbflow_doc_")
    try:
        fixture = os.path.join(work, "fixture")
        docfixture.make_fixture(fixture, os.path.join(os.path.dirname(hbflow), "ExamplePlugIn.so"))
        jobs = int(os.environ.get("DOC_EXAMPLE_JOBS", "0")) or min(8, os.cpu_count() or 2)
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            outcomes = list(pool.map(lambda p: run_one(hbflow, fixture, work, *p), enumerate(examples)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    failed = 0
    for ex, errors in zip(examples, outcomes):
        for e in errors:
            failed += 1
            print(f"FAIL: {ex.where} ({ex.title}): {e}")
    ran = sum(1 for e in examples if not e.in_call)
    print(f"{ran} examples run under hbflow, {len(examples) - ran} in a call or services compiled; {failed} failures")
    # Every keyword has an example (docs_flow_language_tests): fewer means examples went unread.
    if not only and len(examples) < 280:
        print("FAIL: fewer examples than the page should hold")
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
