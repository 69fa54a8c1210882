#!/usr/bin/env python3
"""Checks that no include of src/ runs from a folder to one above it, and that no folder
declares a function or variable that only a folder above it defines (a call that runs upward
without an include: the caller includes the lower header, the linker finds the higher body).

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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cpp_scan  # noqa: E402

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


def declarations_and_definitions(src, rank):
    """Namespace-scope declarations in headers, and definitions in sources, keyed by their
    qualified name; each with (folder, path, line)."""
    declared, defined = {}, {}
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for f in sorted(files):
            if not f.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, f)
            own = folder_of(os.path.relpath(path, src).replace(os.sep, '/'))
            if own is None or own not in rank:
                continue
            header = f.endswith(('.h', '.hpp'))
            text = open(path, encoding='utf-8', errors='replace').read()
            for st in cpp_scan.statements(text):
                what = cpp_scan.declared(st)
                if not what or st.anonymous or what[0] == 'type':
                    continue
                kind, qualifiers, name = what
                namespace = '::'.join(n for n in (st.namespace, qualifiers) if n)
                extern = 'extern' in st.words
                if kind == 'function' and st.end == ';' or kind == 'variable' and extern:
                    if header and not qualifiers:
                        declared.setdefault((namespace, name), (own, path, st.line))
                elif not header and (kind == 'function' and st.end == '{' or kind == 'variable' and not extern):
                    defined.setdefault((namespace, name), []).append((own, path, st.line))
    return declared, defined


def check_definitions(src, rank):
    faults = []
    declared, defined = declarations_and_definitions(src, rank)
    for (namespace, name), (own, path, line) in sorted(declared.items(), key=lambda kv: kv[1][1:]):
        for other, where, _ in defined.get((namespace, name), []):
            if other != own and rank[other] > rank[own]:
                faults.append(f"{path}:{line}: {own} declares {namespace}::{name}, which {where} defines, "
                              f"but {other} stands above {own}")
                break
    return faults


def main(argv):
    src = argv[1] if len(argv) > 1 else 'src'
    faults = check(src)
    rank, _ = read_order(src)
    if rank:
        faults += check_definitions(src, rank)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} fault(s) against the order in {os.path.join(src, 'LAYERS')}")
        return 1
    print(f"every include of {src} keeps the order in {os.path.join(src, 'LAYERS')}")
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
