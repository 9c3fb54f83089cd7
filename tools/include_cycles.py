#!/usr/bin/env python3
"""Include circles among the modules of one source directory.

A module is a header and its source file of the same name (Foo.h and Foo.cpp); a module uses
another when any of its files includes the other's header with #include "...". A circle is a set
of modules that reach each other through such uses, also when it closes through a .cpp file.
Prints each circle and exits 1 when there is one, 0 when there is none.

usage: include_cycles.py DIR [DIR...]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCES = ('.h', '.hpp', '.c', '.cc', '.cpp')


def module_graph(directory):
    files = [f for f in sorted(os.listdir(directory)) if f.endswith(SOURCES)]
    headers = {f for f in files if f.endswith(('.h', '.hpp'))}
    graph = {}
    for f in files:
        mod = os.path.splitext(f)[0]
        uses = graph.setdefault(mod, set())
        with open(os.path.join(directory, f), encoding='utf-8', errors='replace') as text:
            for inc in INCLUDE.findall(text.read()):
                name = os.path.basename(inc)
                # Only headers of this directory, named as they stand in it.
                if name in headers and os.path.normpath(inc) == name:
                    other = os.path.splitext(name)[0]
                    if other != mod:
                        uses.add(other)
    return graph


def circles(graph):
    """Strongly connected components of more than one module (Tarjan, iteratively)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for root in sorted(graph):
        if root in index:
            continue
        work = [(root, iter(sorted(graph[root])))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, edges = work[-1]
            advanced = False
            for nxt in edges:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(graph.get(nxt, ())))))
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
                comp = []
                while True:
                    top = stack.pop()
                    on_stack.discard(top)
                    comp.append(top)
                    if top == node:
                        break
                if len(comp) > 1:
                    found.append(sorted(comp))
    return sorted(found)


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    bad = False
    for directory in argv[1:]:
        if not os.path.isdir(directory):
            print(f"{directory}: no such directory", file=sys.stderr)
            return 2
        graph = module_graph(directory)
        for comp in circles(graph):
            bad = True
            print(f"{directory}: include circle of {len(comp)} modules: {' '.join(comp)}")
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
