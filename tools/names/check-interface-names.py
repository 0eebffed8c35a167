#!/usr/bin/env python3
"""Lists the interface names of a design text that the code does not define.

The text is Markdown whose sections start with "# Part N.M: title"; each section's
"**Interfaces**" block names operations and types in backticks. Every such name of the
chosen sections must appear as a whole word in the sources under engine/ and game/.

  tools/names/check-interface-names.py TEXT FIRST LAST [--all-blocks]

FIRST and LAST are section numbers (major.minor); --all-blocks takes every
backticked name of the sections, not only those of their interface blocks. Exits 1 when
a name is missing (and lists it with its sections), 0 otherwise.
"""
import argparse
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
NAME = re.compile(r"`([A-Za-z_][A-Za-z0-9_]*)`")
BLOCK_END = re.compile(r"\n\*\*[A-Z][^*\n]*\*\*\n")


def section_number(text):
    major, minor = text.split(".")
    return int(major), int(minor)


def sections(text, first, last):
    for chunk in re.split(r"^# Part ", text, flags=re.M)[1:]:
        number = chunk.split(":", 1)[0].strip()
        if re.fullmatch(r"\d+\.\d+", number) and first <= section_number(number) <= last:
            yield number, chunk


def interface_block(chunk):
    start = chunk.find("**Interfaces**")
    if start < 0:
        return ""
    end = BLOCK_END.search(chunk, start + len("**Interfaces**"))
    return chunk[start : end.start() if end else len(chunk)]


def source_words():
    words = set()
    for folder in ("engine", "game"):
        for path in (ROOT / folder).rglob("*"):
            if path.suffix in (".h", ".cpp", ".c", ".hpp"):
                words.update(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", path.read_text(errors="replace")))
    return words


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("text")
    parser.add_argument("first")
    parser.add_argument("last")
    parser.add_argument("--all-blocks", action="store_true")
    args = parser.parse_args()
    text = pathlib.Path(args.text).read_text(encoding="utf-8")
    wanted = {}
    for number, chunk in sections(text, section_number(args.first), section_number(args.last)):
        block = chunk if args.all_blocks else interface_block(chunk)
        for name in NAME.findall(block):
            wanted.setdefault(name, set()).add(number)
    words = source_words()
    missing = sorted(name for name in wanted if name not in words)
    for name in missing:
        print(f"{name}: {', '.join(sorted(wanted[name], key=section_number))}")
    print(f"{len(wanted) - len(missing)} of {len(wanted)} names defined")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
