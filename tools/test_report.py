#!/usr/bin/env python3
"""The test run's tally across its ctest passes, for tools/run-tests.sh.

  test_report.py add STATE PHASE JUNIT CONSOLE RC
                                                 adds one ctest pass: its JUnit file (ctest
                                                 --output-junit), console output and exit code
  test_report.py result STATE PHASE NAME ok|fail adds one result that is no ctest test (fuzz)
  test_report.py summary STATE ALLOWED           prints every skipped, flaky and failed test (with
                                                 what it printed on its first failure) and the
                                                 closing count; exit 1 when the run fails

A test that failed and passed on its retry is flaky: with CI=true it fails the run. A skipped
test names its reason (a "SKIP: why" line, or GoogleTest's "Skipped" message); with CI=true a
reason that matches no line of ALLOWED fails the run."""
import json
import os
import re
import sys
import xml.etree.ElementTree as ET

# ctest's console line for one run of a test: "  3/40 Test  #3: name ......***Failed  0.1 sec".
RUN_LINE = re.compile(r"Test +#\d+: (\S+) \.+ *(\*\*\*)?(\S+)")
# ctest's lines that end a test's output: the start of another ("    Start  3: name") and the
# closing count ("95% tests passed, ...").
START_LINE = re.compile(r"^(\s+Start +\d+: |\d+% tests passed)")


def skip_reason(out):
    lines = out.splitlines()
    for line in reversed(lines):
        m = re.match(r"\s*SKIP:\s*(.*\S)", line)
        if m:
            return m.group(1)
    for i, line in enumerate(lines):  # GoogleTest: "file.cpp:93: Skipped" then the message
        if re.search(r": Skipped$", line) and i + 1 < len(lines) and lines[i + 1].strip():
            return lines[i + 1].strip()
    return ""


def load(state):
    try:
        with open(state) as f:
            return json.load(f)
    except FileNotFoundError:
        return {"passed": [], "failed": [], "skipped": [], "flaky": [], "why": {}}


def save(state, data):
    with open(state, "w") as f:
        json.dump(data, f)


def first_failures(console):
    """The tests that failed at least once in a ctest console log, each with what its first
    failing run printed (ctest --output-on-failure prints it below the test's result line)."""
    outputs, current = {}, None
    with open(console, errors="replace") as f:
        for line in f:
            m = RUN_LINE.search(line)
            if m or START_LINE.match(line):
                current = None
                if m and m.group(2) and m.group(1) not in outputs:
                    current = outputs[m.group(1)] = []
            elif current is not None:
                current.append(line.rstrip("\n"))
    return outputs


def excerpt(lines, most=12):
    """The lines of a failure's output worth reading in the summary: its failed checks and
    errors, else its last lines."""
    picked = [l for l in lines if re.search(r"FAIL|Failure|[Ee]rror|Traceback|Timeout", l)]
    return (picked or [l for l in lines if l.strip()])[-most:]


def add(state, phase, junit, console, rc):
    data = load(state)
    failures_before = len(data["failed"])
    failed_once = first_failures(console)
    try:
        cases = ET.parse(junit).getroot().iter("testcase")
    except (OSError, ET.ParseError) as e:
        data["failed"].append([f"ctest pass ({phase})", f"no JUnit results: {e}"])
        save(state, data)
        return
    for case in cases:
        name, status = case.get("name"), case.get("status")
        label = f"{name} ({phase})"
        out = case.findtext("system-out") or ""
        if case.find("skipped") is not None or status in ("notrun", "disabled"):
            data["skipped"].append([label, skip_reason(out) or (case.find("skipped").get("message")
                                                                if case.find("skipped") is not None else "")])
        elif status == "fail" or case.find("failure") is not None:
            data["failed"].append([label, ""])
        elif name in failed_once:
            data["flaky"].append([label, ""])
        else:
            data["passed"].append([label, ""])
        if name in failed_once:
            data["why"][label] = excerpt(failed_once[name])
    # ctest fails without a failed test when it found none to run (--no-tests=error) or could not
    # start: that is a failure of the pass itself.
    if rc != "0" and len(data["failed"]) == failures_before:
        data["failed"].append([f"ctest pass ({phase})", f"ctest exited with {rc} (see its output above)"])
    save(state, data)


def allowed_patterns(path):
    pats = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                pats.append(re.compile(line))
    return pats


def summary(state, allowed):
    data = load(state)
    ci = os.environ.get("CI", "").lower() == "true"
    pats = allowed_patterns(allowed)
    passed, failed = len(data["passed"]), list(data["failed"])
    skipped = 0
    for label, reason in data["skipped"]:
        ok = bool(reason) and any(p.search(reason) for p in pats)
        if ci and not ok:
            failed.append([label, f"skipped for a reason not in {os.path.basename(allowed)}: "
                                  f"{reason or '(none given)'}"])
            print(f"skipped (not allowed): {label}: {reason or '(no reason given)'}")
        else:
            skipped += 1
            print(f"skipped: {label}: {reason or '(no reason given)'}")
    for label, _ in data["flaky"]:
        print(f"flaky: {label} (passed only on its second run{'; a failure in CI' if ci else ''})")
        if ci:
            failed.append([label, "needed a retry"])
        else:
            passed += 1
    # What each failing test printed on its first failure, so that the end of a long log says why.
    for label, lines in data["why"].items():
        if lines:
            print(f"first failure of {label}:")
            for line in lines:
                print(f"  | {line}")
    for label, why in failed:
        print(f"failed: {label}{': ' + why if why else ''}")
    print(f"flaky: {len(data['flaky'])}")
    print(f"tests: {passed} passed, {len(failed)} failed, {skipped} skipped")
    return 1 if failed else 0


def main(argv):
    if len(argv) == 7 and argv[1] == "add":
        add(*argv[2:])
        return 0
    if len(argv) == 6 and argv[1] == "result":
        data = load(argv[2])
        data["passed" if argv[5] == "ok" else "failed"].append([f"{argv[4]} ({argv[3]})", ""])
        save(argv[2], data)
        return 0
    if len(argv) == 4 and argv[1] == "summary":
        return summary(argv[2], argv[3])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
