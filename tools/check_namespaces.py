#!/usr/bin/env python3
"""Lists the files of src/ whose namespace differs from their folder.

A file under src/<folder>/ (at any depth) defines and declares its own things in ql::<folder> or
a namespace nested in it. Forward declarations of types, aliases, using-declarations, friends and
specialisations outside ql (std::hash, fmt::formatter, …) are not its own things and are never
counted. Files directly in src/ (main.cpp) stand outside every folder.

EXCEPTIONS names the files kept as they are, each with its reason; an exception that no longer
matches a file, or whose file now agrees with its folder, is itself a fault, so the list cannot
go stale.

Usage: check_namespaces.py [SRC_DIR] (default: src). Prints one line per file,
"file:line: defines X in ns, but the folder's namespace is ql::folder", and exits 1 when there is
any.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cpp_scan  # noqa: E402

SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc')

# path below src/ (a file, or a folder ending in '/') -> why it keeps a namespace of its own.
EXCEPTIONS = {
    'common/': "the foundation vocabulary every folder speaks (ql::Result, ql::json, ql::log, "
               "ql::time): one short name each, used in nearly every file",
}


def folder_of(rel):
    parts = rel.split('/')
    return parts[0] if len(parts) > 1 else None


def exception_for(rel):
    for key in EXCEPTIONS:
        if rel == key or key.endswith('/') and rel.startswith(key):
            return key
    return None


def within(namespace, own):
    return namespace == own or namespace.startswith(own + '::')


def strays(path, folder):
    """(line, name, namespace) of each thing the file declares outside ql::<folder>."""
    own = f'ql::{folder}'
    with open(path, encoding='utf-8', errors='replace') as f:
        text = f.read()
    found = []
    for st in cpp_scan.statements(text):
        what = cpp_scan.declared(st)
        if not what or st.words[:3] == ['template', '<', '>']:
            continue  # nothing of its own, or a specialisation of another namespace's template
        _, qualifiers, name = what
        if not within(st.namespace, 'ql'):
            continue  # file scope (extern "C" entry points) or a library's specialisation
        # a qualified definition stands where its qualifiers lead: Class::member in the class's
        # namespace, other::f in ql::other
        namespace = f'{st.namespace}::{qualifiers}' if qualifiers else st.namespace
        if not within(namespace, own):
            found.append((st.line, name, st.namespace or '(file scope)'))
    return found


def check(src):
    faults, used = [], set()
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for f in sorted(files):
            if not f.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, f)
            rel = os.path.relpath(path, src).replace(os.sep, '/')
            folder = folder_of(rel)
            if folder is None:
                continue
            found = strays(path, folder)
            key = exception_for(rel)
            if key is not None:
                if found:
                    used.add(key)
                continue
            if found:
                line, name, namespace = found[0]
                more = f" (and {len(found) - 1} more)" if len(found) > 1 else ''
                faults.append(f"{path}:{line}: defines {name} in {namespace}{more}, "
                              f"but the folder's namespace is ql::{folder}")
    for key in sorted(set(EXCEPTIONS) - used):
        faults.append(f"{os.path.join(src, key)}: listed as an exception, but nothing there "
                      f"stands outside its folder's namespace any more")
    return faults


def main(argv):
    src = argv[1] if len(argv) > 1 else 'src'
    faults = check(src)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} file(s) of {src} outside their folder's namespace")
        return 1
    print(f"every file of {src} stands in its folder's namespace")
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
