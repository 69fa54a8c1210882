#!/usr/bin/env python3
"""Finds internal-linkage names that two source files of one target define.

Each target compiles its sources in unity batches: the files of a batch share one translation
unit, so a name in one file's anonymous namespace (or a `static` function, or a namespace-scope
constant) shares its scope with every batch-mate's. Two files that define the same such name in
the same namespace compile only while they land in different batches; landed together they fail
to compile, or their overloads silently merge. This check reads the sources, not a build, and
reports every such name whatever the batch size.

Targets: every folder of src/ with a CMakeLists.txt is one (all its .cpp files, recursively);
under tests/ and tools/ every ql_test(), add_executable() and add_library() call is one (the
.cpp files it names). `LOG_TARGET` is exempt: the build maps it to a per-file name.

Usage: check_unity_names.py [ROOT] (default: the current folder). Prints one line per clash,
"target: namespace::name in a.cpp, b.cpp", and exits 1 when there is any.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cpp_scan  # noqa: E402

EXEMPT = {'LOG_TARGET'}


def internal_names(path):
    """(namespace, name) pairs with internal linkage that the file defines at namespace scope."""
    try:
        text = open(path, encoding='utf-8', errors='replace').read()
    except OSError:
        return set()
    found = set()
    for statement in cpp_scan.statements(text):
        what = cpp_scan.declared(statement)
        if not what or what[1] or what[2] in EXEMPT:
            continue  # nothing declared, or a qualified name (defined elsewhere)
        if what[0] == 'function' and statement.end != '{':
            continue  # a declaration only
        if statement.anonymous or cpp_scan.has_internal_linkage(statement, what):
            found.add((statement.namespace, what[2]))
    return found


CALL = re.compile(r'\b(ql_test|add_executable|add_library)\s*\(([^)]*)\)', re.S)


def targets(root):
    result = {}
    src = os.path.join(root, 'src')
    if os.path.isdir(src):
        for name in sorted(os.listdir(src)):
            folder = os.path.join(src, name)
            if not os.path.isfile(os.path.join(folder, 'CMakeLists.txt')):
                continue
            files = []
            for base, dirs, names in os.walk(folder):
                dirs.sort()
                files += [os.path.join(base, f) for f in sorted(names) if f.endswith('.cpp')]
            result['src/' + name] = files
    for top in ('tests', 'tools'):
        for base, dirs, names in os.walk(os.path.join(root, top)):
            dirs.sort()
            if 'CMakeLists.txt' not in names:
                continue
            text = re.sub(r'#[^\n]*', '', open(os.path.join(base, 'CMakeLists.txt'), encoding='utf-8').read())
            for m in CALL.finditer(text):
                words = m.group(2).split()
                files = [os.path.join(base, w) for w in words if w.endswith('.cpp') and '$' not in w]
                if words and files:
                    result[os.path.relpath(base, root) + ':' + words[0]] = files
    return result


def check(root):
    faults = []
    for target, files in targets(root).items():
        where = {}
        for f in files:
            for key in internal_names(f):
                where.setdefault(key, []).append(os.path.relpath(f, root))
        for (namespace, name), places in sorted(where.items()):
            if len(places) > 1:
                qualified = f"{namespace}::{name}" if namespace else name
                faults.append(f"{target}: {qualified} in {', '.join(sorted(places))}")
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else '.'
    faults = check(root)
    for f in faults:
        print(f)
    print(f"internal names defined twice in one target: {len(faults)}")
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
