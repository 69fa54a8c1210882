#!/usr/bin/env python3
"""Checks that no include of src/ runs from a folder to one above it.

The order is the LAYERS file at the top of the source tree: one folder of src/ per line, lowest
first; blank lines and text after '#' are ignored. Every folder of the tree must be listed exactly
once, so a new folder has to be given its place before it can hold code. Files directly in the
top folder (main.cpp) stand above every folder.

Usage: check_layers.py [SRC_DIR]   (default: src). Prints one line per fault, "file:line: ...",
and exits 1 when there is any.
"""
import os
import re
import sys

SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_order(src):
    path = os.path.join(src, 'LAYERS')
    try:
        lines = open(path, encoding='utf-8').read().splitlines()
    except OSError as e:
        return None, [f"{path}: cannot read the order of layers: {e.strerror}"]
    rank, faults = {}, []
    for number, line in enumerate(lines, 1):
        name = line.split('#', 1)[0].strip()
        if not name:
            continue
        if name in rank:
            faults.append(f"{path}:{number}: '{name}' is listed twice")
            continue
        if not os.path.isdir(os.path.join(src, name)):
            faults.append(f"{path}:{number}: '{name}' is not a folder of {src}")
        rank[name] = len(rank)
    return rank, faults


def folder_of(rel):
    """The top folder a path below src/ belongs to; None for files directly in src/."""
    parts = rel.split('/')
    return parts[0] if len(parts) > 1 else None


def check(src):
    rank, faults = read_order(src)
    if rank is None:
        return faults
    layers = os.path.join(src, 'LAYERS')
    for name in sorted(os.listdir(src)):
        if os.path.isdir(os.path.join(src, name)) and name not in rank:
            faults.append(f"{layers}: folder '{name}' has no place in the order")
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for f in sorted(files):
            if not f.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, f)
            rel = os.path.relpath(path, src).replace(os.sep, '/')
            own = folder_of(rel)
            if own is None or own not in rank:
                continue
            with open(path, encoding='utf-8', errors='replace') as text:
                for number, line in enumerate(text, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    other = folder_of(target)
                    if other is None or other == own or other not in rank:
                        continue
                    if not os.path.exists(os.path.join(src, target)):
                        continue  # a file beside the includer, or a generated header
                    if rank[other] > rank[own]:
                        faults.append(f"{path}:{number}: {own} includes \"{target}\", "
                                      f"but {other} stands above {own}")
    return faults


def main(argv):
    src = argv[1] if len(argv) > 1 else 'src'
    faults = check(src)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} fault(s) against the order in {os.path.join(src, 'LAYERS')}")
        return 1
    print(f"every include of {src} keeps the order in {os.path.join(src, 'LAYERS')}")
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
