#!/usr/bin/env python3
"""Counts the include cycles between the engine's modules.

A module is a header and its source of the same name in one folder. Each top-level
folder of engine/ (its sub-folders included) is measured on its own: the number of
modules, and the largest set of modules that include each other round in a cycle.
With --check the program fails when a folder has a cycle larger than one module that
is not listed, with its reason, in allowed_cycles.txt next to this file.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def modules_of(root, folder):
    mods = {}
    for dirpath, _, files in os.walk(os.path.join(root, folder)):
        for name in files:
            stem, ext = os.path.splitext(name)
            if ext not in ('.h', '.cpp', '.hpp', '.inl'):
                continue
            rel = os.path.relpath(os.path.join(dirpath, stem), root)
            mods.setdefault(rel, []).append(os.path.join(dirpath, name))
    return mods


def edges_of(root, mods):
    edges = {m: set() for m in mods}
    for mod, paths in mods.items():
        for path in paths:
            with open(path, encoding='utf-8', errors='replace') as f:
                text = f.read()
            for inc in INCLUDE.findall(text):
                target = os.path.splitext(os.path.normpath(inc))[0]
                if target not in mods:
                    local = os.path.normpath(os.path.join(os.path.dirname(mod), inc))
                    target = os.path.splitext(local)[0]
                if target in mods and target != mod:
                    edges[mod].add(target)
    return edges


def strongly_connected(edges):
    """Tarjan's algorithm, iterative so deep graphs do not hit the recursion limit."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    counter = 0
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges[start])))]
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
                    work.append((nxt, iter(sorted(edges[nxt]))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                comp = []
                while True:
                    top = stack.pop()
                    on_stack.discard(top)
                    comp.append(top)
                    if top == node:
                        break
                result.append(sorted(comp))
    return result


def read_allowed(path):
    allowed = []
    if not os.path.exists(path):
        return allowed
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if line:
                allowed.append(sorted(line.split()))
    return allowed


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', default=os.path.normpath(os.path.join(here, '..', '..')))
    parser.add_argument('--check', action='store_true')
    args = parser.parse_args()
    engine = os.path.join(args.root, 'engine')
    folders = sorted(d for d in os.listdir(engine) if os.path.isdir(os.path.join(engine, d)))
    allowed = read_allowed(os.path.join(here, 'allowed_cycles.txt'))
    failed = False
    print('| folder | modules | largest include cycle |')
    print('|---|---|---|')
    for folder in folders:
        mods = modules_of(args.root, os.path.join('engine', folder))
        comps = [c for c in strongly_connected(edges_of(args.root, mods)) if len(c) > 1]
        largest = max((len(c) for c in comps), default=1)
        print(f'| engine/{folder} | {len(mods)} | {largest} |')
        for comp in sorted(comps, key=len, reverse=True):
            names = [os.path.relpath(m, os.path.join('engine', folder)) for m in comp]
            ok = comp in allowed
            print(f'  cycle of {len(comp)}{" (allowed)" if ok else ""}: {", ".join(names)}')
            failed |= not ok
    if args.check and failed:
        print('include cycles found that allowed_cycles.txt does not list', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
