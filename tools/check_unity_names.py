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

EXEMPT = {'LOG_TARGET'}
KEYWORDS = {
    'if', 'for', 'while', 'switch', 'return', 'sizeof', 'alignof', 'decltype', 'noexcept', 'operator',
    'static_assert', 'requires', 'throw', 'new', 'delete', 'catch', 'template', 'typename',
}
TOKEN = re.compile(r'''
    (?P<raw>R"(?P<delim>[^(\s]*)\((?:.|\n)*?\)(?P=delim)")
  | (?P<str>"(?:\\.|[^"\\\n])*")
  | (?P<chr>'(?:\\.|[^'\\\n])+')
  | (?P<comment>//[^\n]*|/\*(?:.|\n)*?\*/)
  | (?P<pp>^[ \t]*\#(?:\\\n|[^\n])*)
  | (?P<ident>[A-Za-z_][A-Za-z_0-9]*)
  | (?P<num>\d[\w.']*)
  | (?P<scope>::)
  | (?P<punct>[{}()\[\];=<>,:~*&])
  | (?P<other>\S)
''', re.VERBOSE | re.MULTILINE)


def tokens(text):
    for m in TOKEN.finditer(text):
        kind = m.lastgroup
        if kind in ('comment', 'pp', 'delim'):
            continue
        if kind in ('raw', 'str', 'chr'):
            yield 'literal', '""'
        else:
            yield kind, m.group(kind)


def declared_name(statement):
    """The name a namespace-scope statement declares and whether it has internal linkage by
    itself (static, or a non-inline constant); None for statements that declare nothing."""
    words = [t for _, t in statement]
    while words[:1] == ['template']:  # template <...>: skip the parameter list
        depth, i = 0, 1
        while i < len(words):
            depth += words[i] == '<'
            depth -= words[i] == '>'
            i += 1
            if depth == 0:
                break
        words = words[i:]
    if not words or words[0] in ('namespace', 'extern', 'friend', 'typedef') or words[0] == '"':
        return None
    internal = 'static' in words[:3] or (('constexpr' in words or 'const' in words[:2]) and 'inline' not in words)
    if words[0] in ('struct', 'class', 'union', 'enum'):
        if words[-1] != '{':
            return None  # a declaration only, or a variable of the type
        rest = [w for w in words[1:] if w not in ('class', 'struct', 'final', 'alignas')]
        if len(rest) > 1 and rest[1] == '::':
            return None  # a nested type defined outside its class
        return (rest[0], True) if rest and re.match(r'[A-Za-z_]', rest[0]) else None
    if words[0] == 'using':
        return None  # an alias may be declared again for the same type
    # A function: the name before the first '(' at this level; a variable: the name before
    # '=', '{', '[' or the end.
    depth = 0
    for i, w in enumerate(words):
        if w == '<':
            depth += 1
        elif w == '>':
            depth = max(0, depth - 1)
        elif depth == 0 and w in ('(', '=', '{', '[', ';'):
            if i == 0:
                return None
            name = words[i - 1]
            if not re.match(r'[A-Za-z_]\w*$', name) or name in KEYWORDS:
                return None
            if i >= 2 and words[i - 2] in ('::', '~', 'operator'):
                return None  # a member defined out of its class, or an operator
            if w == '(' and re.match(r'[A-Z][A-Z0-9_]*$', name):
                return None  # a macro's use (TEST, TEST_F, …), not a definition
            if w == '(':  # a function: internal only when static (or in an anonymous namespace)
                return name, 'static' in words[:i]
            return name, internal
    return None


def internal_names(path):
    """(namespace, name) pairs with internal linkage that the file defines at namespace scope."""
    try:
        text = open(path, encoding='utf-8', errors='replace').read()
    except OSError:
        return set()
    found = set()
    stack = []  # per open brace: ('ns', name) for a namespace (name '' when anonymous), else ('x', '')
    statement = []
    skipping = False  # inside a namespace-scope initializer, until its ';'
    pending_namespace = None
    for kind, tok in tokens(text):
        at_namespace_scope = all(k == 'ns' for k, _ in stack)
        if tok == '{':
            if pending_namespace is not None:
                stack.append(('ns', pending_namespace))
                pending_namespace = None
                statement = []
                continue
            if at_namespace_scope and not skipping:
                decl = declared_name(statement + [(kind, tok)])
                if decl:
                    record(found, stack, decl)
            stack.append(('x', ''))
            statement = []
            continue
        if tok == '}':
            if stack:
                stack.pop()
            if not skipping:
                statement = []
            continue
        if not at_namespace_scope:
            continue
        if tok == 'namespace' and not statement:
            pending_namespace = ''
            continue
        if pending_namespace is not None:
            if kind == 'ident':
                pending_namespace += tok
            elif tok == '::':
                pending_namespace += '::'
            elif tok in ('=', ';'):
                pending_namespace = None  # an alias or a using-directive
                statement = []
            continue
        if tok == ';':
            decl = None if skipping else declared_name(statement + [(kind, tok)])
            if decl:
                record(found, stack, decl)
            statement = []
            skipping = False
            continue
        if skipping:
            continue
        statement.append((kind, tok))
        if tok == '=' and len(statement) > 1 and statement[0][1] != 'using':
            # A variable's initializer: record now, then skip to the ';' (braces are tracked).
            decl = declared_name(statement)
            if decl:
                record(found, stack, decl)
            skipping = True
    return found


def record(found, stack, decl):
    name, internal = decl
    anonymous = any(n == '' for _, n in stack)
    if (anonymous or internal) and name not in EXEMPT:
        found.add(('::'.join(n for _, n in stack if n), name))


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
