#!/usr/bin/env python3
"""Checks that engine/graphics keeps its tiers, by includes and by calls.

graphics_tiers.txt next to this file gives each module (a header and its source of one
name) its tier. A module may include headers, and call functions defined, only in its
own tier or below.

  call_tiers.py --includes             reads the sources' #include lines
  call_tiers.py --objects DIR --nm NM  reads the object files of a build tree under DIR
                                       (CMakeFiles/korvex.dir/engine/graphics) with nm:
                                       a unit's undefined symbol that only higher tiers
                                       define is an upward call

Calls through the imports table (GraphicsImports) are loads of function pointers, so
they leave no undefined symbol and are not upward calls; the accessor of the table
itself, named on a "via" line of the tier table, is reachable from every tier.
Symbols defined outside engine/graphics (other subsystems, the C++ library) are not looked at. Exits 1 on an
upward include or call, or on a module the table does not place.
"""
import argparse
import fnmatch
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"engine/graphics/([^"]+)"', re.M)
SOURCE_EXTS = ('.h', '.cpp')
# nm -P symbol types that define a symbol (upper case: visible to other units).
DEFINING = set('TDBRVWGSCiu')


def read_tiers(path):
    """The (tier, module pattern) pairs and the names of the "via" lines."""
    patterns, via = [], set()
    with open(path, encoding='utf-8') as f:
        for line in f:
            words = line.split('#', 1)[0].split()
            if words and words[0] == 'via':
                via.update(words[1:])
            elif words:
                patterns += [(int(words[0]), p) for p in words[1:]]
    return patterns, via


def tier_of(module, patterns):
    tiers = {t for t, p in patterns if fnmatch.fnmatchcase(module, p)}
    return tiers.pop() if len(tiers) == 1 else None


def placed(modules, patterns):
    """The tier of every module; prints and counts those the table places in no tier
    or in more than one."""
    tiers, unplaced = {}, 0
    for module in sorted(modules):
        t = tier_of(module, patterns)
        if t is None:
            print(f'{module}: no single tier in graphics_tiers.txt')
            unplaced += 1
        tiers[module] = t
    return tiers, unplaced


def check_includes(root, patterns):
    graphics = os.path.join(root, 'engine', 'graphics')
    sources = {}
    for dirpath, _, files in os.walk(graphics):
        for name in files:
            stem, ext = os.path.splitext(name)
            if ext in SOURCE_EXTS:
                module = os.path.relpath(os.path.join(dirpath, stem), graphics)
                sources.setdefault(module, []).append(os.path.join(dirpath, name))
    tiers, failures = placed(sources, patterns)
    for module, paths in sorted(sources.items()):
        for path in paths:
            with open(path, encoding='utf-8', errors='replace') as f:
                for inc in INCLUDE.findall(f.read()):
                    target = os.path.splitext(inc)[0]
                    if target == module or target not in tiers:
                        continue
                    if None not in (tiers[module], tiers[target]) and tiers[target] > tiers[module]:
                        print(f'{module} (tier {tiers[module]}) includes {inc} (tier {tiers[target]})')
                        failures += 1
    return failures


def symbols(nm, paths):
    """(defined, undefined) symbol sets of each object, from one nm run over them all."""
    out = subprocess.run([nm, '-P', '-A'] + paths, check=True, capture_output=True, text=True).stdout
    result = {p: (set(), set()) for p in paths}
    for line in out.splitlines():
        path, _, rest = line.partition(': ')
        fields = rest.split()
        if path not in result or len(fields) < 2:
            continue
        name, kind = fields[0], fields[1]
        if kind == 'U':
            result[path][1].add(name)
        elif kind in DEFINING:
            result[path][0].add(name)
    return result


def demangled(names):
    """Readable names (c++filt), keyed by symbol."""
    names = sorted(names)
    # 32-bit Windows objects put one more underscore in front of every symbol.
    plain = [n[1:] if n.startswith('__Z') else n for n in names]
    out = subprocess.run(['c++filt'], input='\n'.join(plain) + '\n', check=True, capture_output=True,
                         text=True).stdout.splitlines()
    return dict(zip(names, out)) if len(out) == len(names) else {n: n for n in names}


def check_calls(objects, nm, patterns, via):
    base = os.path.join(objects, 'CMakeFiles', 'korvex.dir', 'engine', 'graphics')
    paths = {}
    for dirpath, _, files in os.walk(base):
        for name in files:
            for ext in ('.cpp.o', '.cpp.obj'):
                if name.endswith(ext):
                    module = os.path.relpath(os.path.join(dirpath, name[:-len(ext)]), base)
                    paths[module] = os.path.join(dirpath, name)
    if not paths:
        print(f'no graphics objects under {base}: build the korvex library first')
        return 1
    read = symbols(nm, sorted(paths.values()))
    units = {module: read[path] for module, path in paths.items()}
    tiers, failures = placed(units, patterns)
    lowest = {}
    for module, (defined, _) in units.items():
        for name in defined:
            if tiers[module] is not None:
                lowest[name] = min(lowest.get(name, tiers[module]), tiers[module])
    readable = demangled(lowest)
    for module, (_, undefined) in sorted(units.items()):
        if tiers[module] is None:
            continue
        for name in sorted(undefined):
            if name not in lowest or lowest[name] <= tiers[module] or readable[name].split('(')[0] in via:
                continue
            owners = sorted(m for m, (d, _) in units.items() if name in d)
            print(f'{module} (tier {tiers[module]}) calls {readable[name]} of {", ".join(owners)} '
                  f'(tier {lowest[name]})')
            failures += 1
    print(f'{len(units)} graphics units read')
    return failures


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', default=os.path.normpath(os.path.join(here, '..', '..')))
    parser.add_argument('--tiers', default=os.path.join(here, 'graphics_tiers.txt'))
    parser.add_argument('--includes', action='store_true')
    parser.add_argument('--objects')
    parser.add_argument('--nm', default='nm')
    args = parser.parse_args()
    patterns, via = read_tiers(args.tiers)
    failures = 0
    if args.includes:
        failures += check_includes(args.root, patterns)
    if args.objects:
        failures += check_calls(args.objects, args.nm, patterns, via)
    if failures:
        print(f'{failures} tier fault(s) in engine/graphics', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
