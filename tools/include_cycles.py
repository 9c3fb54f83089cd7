#!/usr/bin/env python3
"""Finds include cycles among the components of a source folder.

A component is a header and the source file of the same name (Foo.h with Foo.cpp); a component
depends on another when its header or its source includes the other's header with
`#include "..."`. Components that depend on each other, directly or around a circle, cannot be
built, tested or understood one without the other; this check keeps them apart.

Usage: include_cycles.py [--headers-only] DIR...
  Every DIR is scanned with its subfolders; includes are resolved against the including file's
  folder, then against each DIR. Includes that lead outside the DIRs are ignored.
  --headers-only: only includes written in headers count.
Exit status: 0 without cycles, 1 with (each printed with one include circle), 2 on bad usage.
"""
import os
import re
import sys

HEADERS = (".h", ".hpp", ".hh")
SOURCES = (".cpp", ".cc", ".cxx", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def scan(dirs, headers_only):
    """Component name -> {dependency: (file, line number, text)}."""
    files = []
    for d in dirs:
        for root, _, names in os.walk(d):
            for n in sorted(names):
                if n.endswith(HEADERS) or (not headers_only and n.endswith(SOURCES)):
                    files.append(os.path.normpath(os.path.join(root, n)))
    known = {f for f in files if f.endswith(HEADERS)}
    graph = {}
    for f in files:
        comp = os.path.splitext(f)[0]
        deps = graph.setdefault(comp, {})
        with open(f, encoding="utf-8", errors="replace") as fh:
            for no, line in enumerate(fh, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                for base in [os.path.dirname(f)] + list(dirs):
                    target = os.path.normpath(os.path.join(base, m.group(1)))
                    if target in known:
                        dep = os.path.splitext(target)[0]
                        if dep != comp:
                            deps.setdefault(dep, (f, no, line.strip()))
                        break
    return graph


def strong_components(graph):
    """Tarjan's algorithm without recursion: the components with more than one member."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, {}))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, it = work[-1]
            advanced = False
            for nxt in it:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(graph.get(nxt, {})))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                members = []
                while True:
                    m = stack.pop()
                    on_stack.discard(m)
                    members.append(m)
                    if m == node:
                        break
                if len(members) > 1:
                    found.append(sorted(members))
    return found


def one_circle(graph, members):
    """A shortest circle through the first member, staying inside the strong component."""
    inside = set(members)
    start = members[0]
    prev = {start: None}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for nxt in sorted(graph.get(node, {})):
            if nxt == start:
                path = [node]
                while prev[path[-1]] is not None:
                    path.append(prev[path[-1]])
                return list(reversed(path)) + [start]
            if nxt in inside and nxt not in prev:
                prev[nxt] = node
                queue.append(nxt)
    return [start]


def main(argv):
    headers_only = "--headers-only" in argv
    dirs = [os.path.normpath(a) for a in argv if a != "--headers-only"]
    if not dirs or any(not os.path.isdir(d) for d in dirs):
        print(__doc__, file=sys.stderr)
        return 2
    graph = scan(dirs, headers_only)
    cycles = strong_components(graph)
    for members in cycles:
        print("include cycle among: " + ", ".join(members))
        circle = one_circle(graph, members)
        for a, b in zip(circle, circle[1:]):
            f, no, text = graph[a][b]
            print(f"  {f}:{no}: {text}")
    if cycles:
        print(f"{len(cycles)} include cycle(s)")
    return 1 if cycles else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
